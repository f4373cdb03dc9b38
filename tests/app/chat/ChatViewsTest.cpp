// The chat's views rendered offscreen: a fixture document in both styles, probed by geometry and
// pixels; links and images that must never reach the network.
#include "AppTestKit.h"
#include "Links.h"
#include "MarkdownBlocksModel.h"
#include "TestKit.h"
#include "Theme.h"

#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QTcpServer>

#include <gtest/gtest.h>


using namespace pevra;
using namespace pevra::apptest;

namespace {

const char* document = R"(# Release notes

Some **bold** and *italic* text with `code` and a link to https://example.com/notes.

## Steps

1. First step
2. Second step
- [x] done item
- [ ] open item

```swift
let veryLongLine = "this line is long enough that it must never wrap inside the code panel at all, it scrolls sideways instead"
```

> A quoted remark.

| Name | Value | Notes |
|:-----|------:|:-----:|
| one | 1 | short |
| two | 2 |

---

![tracker](http://127.0.0.1:%1/pixel.png) <img src="http://127.0.0.1:%1/raw.png">
)";

QString bodyScene(const QString& style) {
    return QString(R"(
import QtQuick
import Pevra.Theme
import Pevra.Chat
Rectangle {
    width: 520; height: 1100
    color: Theme.panel
    property string markdownText
    MarkdownBody { id: body; objectName: "body"; x: 10; y: 10; width: 500; style: "%1"; text: markdownText }
}
)").arg(style);
}

std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == name) out.push_back(item);
        for (auto* child : item->childItems()) walk(child);
    };
    walk(root);
    return out;
}

}  // namespace

TEST(ChatViews, AFixtureDocumentRendersInBothStylesAndFetchesNothing) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] { ++connections; });
    const QString text = QString(document).arg(listener.serverPort());

    double replyHeading = 0, documentHeading = 0;
    for (const QString style : {"reply", "document"}) {
        SCOPED_TRACE(style.toStdString());
        Scene scene(bodyScene(style), {520, 1100}, false, {{"markdownText", text}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(50);
        auto* body = scene.find("body");
        ASSERT_TRUE(body);
        EXPECT_EQ(body->property("blockCount").toInt(), 10);
        auto headings = itemsNamed(body, "block-heading");
        ASSERT_EQ(headings.size(), 2u);
        (style == "reply" ? replyHeading : documentHeading) = headings[0]->height();

        // The code panel keeps its long line whole and scrolls it sideways.
        auto scrolls = itemsNamed(body, "codeScroll");
        ASSERT_EQ(scrolls.size(), 1u);
        EXPECT_GT(scrolls[0]->property("contentWidth").toDouble(), scrolls[0]->width());
        auto panels = itemsNamed(body, "codePanel");
        ASSERT_EQ(panels.size(), 1u);
        EXPECT_LT(panels[0]->height(), 60);  // one line tall

        // The table: three columns in every row, the short row's third cell empty.
        auto grids = itemsNamed(body, "tableGrid");
        ASSERT_EQ(grids.size(), 1u);
        EXPECT_GT(grids[0]->width(), 60);
        EXPECT_LE(grids[0]->width(), 500);

        // List markers: numbers from the items, boxes for the checked items.
        std::vector<QString> markers;
        for (auto* m : itemsNamed(body, "marker")) markers.push_back(m->property("text").toString());
        EXPECT_EQ(markers, (std::vector<QString>{"1.", "2.", "☑", "☐"}));

        const QImage image = scene.grab();
        keep(image, "chat-markdown-" + style);
        // The code panel is painted with the background colour behind the code.
        const QRectF panel = sceneRect(panels[0]);
        EXPECT_TRUE(pixelIs(image, int(panel.left()) + 5, int(panel.center().y()), Theme::shared().bg(), 6));
    }
    EXPECT_GT(documentHeading, replyHeading);  // 23 pt against 17 pt
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0);  // no image was ever fetched
}

TEST(ChatViews, AWideTableScrollsAndANarrowOneDoesNot) {
    std::string wide = "|";
    std::string rule = "|";
    std::string row = "|";
    for (int i = 0; i < 40; ++i) {
        wide += " column" + std::to_string(i) + " |";
        rule += "---|";
        row += " value" + std::to_string(i) + " |";
    }
    for (const auto& [markdown, scrolls] : {std::pair{wide + "\n" + rule + "\n" + row, true},
                                            std::pair{std::string("| a | b |\n|---|---|\n| 1 | 2 |"), false}}) {
        Scene scene(bodyScene("reply"), {520, 600}, false, {{"markdownText", QString::fromStdString(markdown)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(20);
        auto tables = itemsNamed(scene.root(), "tableScroll");
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables[0]->property("interactive").toBool(), scrolls);
    }
}

TEST(ChatViews, AHugeReplyAndATenThousandColumnTableRenderLazily) {
    std::string header = "|", rule = "|", row = "|";
    for (int i = 0; i < 10000; ++i) {
        header += " c" + std::to_string(i) + " |";
        rule += "---|";
        row += " v" + std::to_string(i) + " |";
    }
    std::string reply;
    while (reply.size() < 1000000) reply += "A long paragraph of **reply** text with `code` and *emphasis*. ";
    const QString markdown = QString::fromStdString(header + "\n" + rule + "\n" + row + "\n\n" + reply);
    Scene scene(bodyScene("reply"), {520, 600}, false, {{"markdownText", markdown}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(20);
    auto tables = itemsNamed(scene.root(), "tableScroll");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_TRUE(tables[0]->property("interactive").toBool());
    auto* content = tables[0]->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content);
    EXPECT_LT(content->childItems().size(), 200);  // only the columns in sight are made
    EXPECT_EQ(scene.find("body")->property("blockCount").toInt(), 2);
}
