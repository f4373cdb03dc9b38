// The chat's views rendered offscreen: a fixture document in both styles, probed by geometry and
// pixels; links and images that must never reach the network.
#include "AppTestKit.h"
#include "RecordingOpener.h"
#include "chat/MarkdownBlocksModel.h"
#include "TestKit.h"
#include "Theme/Theme.h"

#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QTcpServer>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>


using namespace pevra;
using namespace pevra::apptest;

namespace {

// Both %1 marks take the port of the test's own listener, so an attempt to load either picture
// would show up as a connection. The text splits into ten blocks: two headings, the paragraph, the
// numbered list, the checkbox list as a list of its own, the code, the quote, the table, the rule
// and the closing picture line. The table's last row has two cells under three columns.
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

// Just the style is pasted into the QML source. The markdown goes in through the root's
// markdownText property, so its quotes, line breaks and percent signs need no escaping and a test
// can change it while the scene lives. The body is 500 wide at x = 10 in a window 520 wide, which
// the pointer positions and width limits in the tests rely on.
QString bodyScene(const QString& style) {
    return QString(R"(
import QtQuick
import Pevra.Theme
import Pevra.Chat
Rectangle {
    width: 520; height: 1100
    color: Theme.panel
    property string markdownText
    MarkdownBody { id: body; objectName: "body"; x: 10; y: 10; width: 500; style: "%1"; text: markdownText; hover: bodyHover }
    HoverHandler { id: bodyHover }
}
)").arg(style);
}

// Follows childItems(), the visual tree, because items made by views and repeaters hang there and
// need not be QObject children of the root. The result is in pre-order, a parent before its
// children, and holds the root too if its name matches. No match gives an empty vector, so check
// the size before indexing.
std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> out;
    // The lambda calls itself, so it needs a std::function it can capture by reference; a variable
    // declared auto cannot be used inside its own initializer.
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
    // No port is given, so the system picks a free one and test runs side by side do not collide.
    // The number is known only after listen() succeeds, which is why the document is filled in
    // later.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    // The signal is delivered by the event loop, so the count can move only while events are
    // processed, as when a scene settles.
    QObject::connect(&listener, &QTcpServer::newConnection, [&] { ++connections; });
    const QString text = QString(document).arg(listener.serverPort());

    // Declared outside the loop because each scene is destroyed at the end of its pass, and the
    // two heights are compared after both are gone.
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
        // A wrapped line would fit the panel's width and make the panel taller, so this check and
        // the height limit below catch wrapping from two sides.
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
        // The markers come in tree order, so the comparison checks their sequence as well as their
        // text: the numbered list first, then the checked and the open box.
        for (auto* m : itemsNamed(body, "marker")) markers.push_back(m->property("text").toString());
        EXPECT_EQ(markers, (std::vector<QString>{"1.", "2.", "☑", "☐"}));

        const QImage image = scene.grab();
        keep(image, "chat-markdown-" + style);
        // The code panel is painted with the background colour behind the code.
        const QRectF panel = sceneRect(panels[0]);
        EXPECT_TRUE(pixelIs(image, int(panel.left()) + 5, int(panel.center().y()), Theme::shared().bg(), 6));
    }
    EXPECT_GT(documentHeading, replyHeading);  // 23 pt against 17 pt
    // A connection from the last scene may still be waiting as an undelivered event. Without this
    // call the count could read 0 although a fetch was tried.
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0);  // no image was ever fetched
}

TEST(ChatViews, AWideTableScrollsAndANarrowOneDoesNot) {
    std::string wide = "|";
    std::string rule = "|";
    std::string row = "|";
    // Header, rule and row grow together so their cell counts stay equal: i = 0 adds " column0 |",
    // "---|" and " value0 |".
    for (int i = 0; i < 40; ++i) {
        wide += " column" + std::to_string(i) + " |";
        rule += "---|";
        row += " value" + std::to_string(i) + " |";
    }
    // The explicit std::string in the second pair is needed: the list's elements must share one
    // type, and a bare literal would make a pair with const char* instead.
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
    // Each piece ends in a space and holds no line break, so the million bytes form one paragraph.
    // With the table before it, that makes the two blocks counted at the end.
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
    // The content item is the parent of what the table has built so far. Building ten thousand
    // columns at once would go far past the limit of 200.
    EXPECT_LT(content->childItems().size(), 200);  // only the columns in sight are made
    EXPECT_EQ(scene.find("body")->property("blockCount").toInt(), 2);
}

TEST(ChatViews, ATextDrawnAsStyledTextLooksAsItsRichForm) {
    const QString markdown = "Some **bold** and *emphasis* with a &lt; b &amp; \"quotes\" in a sentence long enough "
                             "to wrap onto a second line of the reply at this width.\n\n- one **two**\n- *three* four";
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Scene scene(bodyScene("reply"), {520, 300}, dark, {{"markdownText", markdown}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(20);
        std::vector<QQuickItem*> styled;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            // Having a naturalHeight property is what marks an item as a block's text here; other
            // items answer with an invalid QVariant and are passed over.
            if (item->property("naturalHeight").isValid() && item->property("styled").toBool()) styled.push_back(item);
            for (auto* child : item->childItems()) walk(child);
        };
        walk(scene.find("body"));
        ASSERT_EQ(styled.size(), 3u);  // the paragraph and both list items
        const QImage asStyled = scene.grab();
        // The same items are switched to the rich form within one scene, so theme, width and
        // content stay equal and a difference between the images can come only from the way of
        // drawing.
        for (auto* t : styled) t->setProperty("styled", false);
        scene.settle(20);
        // Proves the switch took effect. Without it the image comparison would also pass if the
        // flag did nothing.
        for (auto* t : styled) EXPECT_EQ(t->property("textFormat").toInt(), int(Qt::RichText));
        EXPECT_EQ(scene.grab(), asStyled);
    }
}

TEST(ChatViews, ABlocksTextLooksTheSameOnceThePointerMakesItSelectableAndThenSelectsAndOpensLinks) {
    auto recorder = std::make_shared<RecordingOpener>();
    // The opener is shared by the whole process, so it is put back after the loop. One recorder
    // serves both the light and the dark pass, hence the address is expected twice at the end.
    UrlOpener::setCurrent(recorder);
    const QString markdown = "Plain words  with   spaces.\n\nSome **bold** and a link https://example.com/x here.\n\n- one\n- two";
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Scene scene(bodyScene("reply"), {520, 300}, dark, {{"markdownText", markdown}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(20);
        std::vector<QQuickItem*> texts;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->property("naturalHeight").isValid()) texts.push_back(item);
            for (auto* child : item->childItems()) walk(child);
        };
        walk(scene.find("body"));
        ASSERT_EQ(texts.size(), 4u);  // two paragraphs, two list items
        std::vector<bool> plain;
        for (auto* t : texts) plain.push_back(t->property("plain").toBool());
        // The second text has bold and a link, so it is not plain. Runs of spaces do not stop the
        // first one from being plain, although they do keep a text from being drawn as styled
        // text.
        EXPECT_EQ(plain, (std::vector<bool>{true, false, true, true}));
        // Taken before the pointer enters the window; it is the reference for the image grabbed
        // after the editors have taken over.
        const QImage before = scene.grab();
        std::vector<QRectF> rects;
        for (auto* t : texts) {
            EXPECT_FALSE(t->property("editor").value<QQuickItem*>());
            // Unvisited, a text is its Text alone (with its document if rich, its context if made
            // by a block slot, its marker if a list item): the pointer is watched by the body's
            // one handler.
            for (QObject* child : t->children())
                EXPECT_TRUE(child->inherits("QTextDocument") || child->inherits("QQmlContext")
                            || child->objectName() == "marker")
                    << child->metaObject()->className();
            rects.push_back(sceneRect(t));
        }

        // The pointer passes over each: a TextEdit takes over, drawn exactly as the text was.
        QTest::mouseMove(&scene.view(), QPoint(515, 295));  // into the window
        for (auto* t : texts) QTest::mouseMove(&scene.view(), sceneRect(t).center().toPoint());
        // Moves off the texts again, so the later image is compared with no text under the
        // pointer. The editors are read after this, which shows that they stay once made.
        QTest::mouseMove(&scene.view(), QPoint(515, 295));
        scene.settle();
        for (size_t i = 0; i < texts.size(); ++i) {
            auto* editor = texts[i]->property("editor").value<QQuickItem*>();
            ASSERT_TRUE(editor) << i;
            EXPECT_TRUE(editor->inherits("QQuickTextEdit")) << i;
            EXPECT_EQ(sceneRect(texts[i]), rects[i]) << i;
        }
        EXPECT_EQ(scene.grab(), before);

        // A drag across the first paragraph selects its words.
        auto* first = texts[0]->property("editor").value<QQuickItem*>();
        const QRectF r = sceneRect(first);
        // Starts 1 px inside the left edge, before the first letter's middle, so the selection
        // begins with the first word. The drag then runs 59 px along the text's middle height.
        QTest::mousePress(&scene.view(), Qt::LeftButton, {}, QPoint(int(r.left()) + 1, int(r.center().y())));
        QTest::mouseMove(&scene.view(), QPoint(int(r.left()) + 60, int(r.center().y())));
        QTest::mouseRelease(&scene.view(), Qt::LeftButton, {}, QPoint(int(r.left()) + 60, int(r.center().y())));
        EXPECT_TRUE(first->property("selectedText").toString().startsWith("Plain")) << first->property("selectedText").toString().toStdString();

        // A click on the link opens it through the app's opener.
        auto* second = texts[1]->property("editor").value<QQuickItem*>();
        // The link's place depends on the font and the wrapping, so it is looked up in the editor
        // rather than written as a fixed point.
        const auto onLink = apptest::firstLinkIn(second);
        ASSERT_TRUE(onLink);
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, onLink->toPoint());
        scene.settle();
    }
    UrlOpener::setCurrent(nullptr);
    EXPECT_EQ(recorder->texts(), (std::vector<QString>{"https://example.com/x", "https://example.com/x"}));
}

TEST(ChatViews, ABodyWhoseTextChangesKeepsTheBlocksWhoseKindStays) {
    // A streaming reply, or a list row reused for another reply.
    Scene scene(bodyScene("reply"), {520, 300}, false, {{"markdownText", "I changed **one**:\n\n- a\n- b"}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(20);
    auto* body = scene.find("body");
    ASSERT_TRUE(body);
    // Sorted by y because the order of childItems() is the stacking order, which need not be the
    // order down the page. The vector is a snapshot, so it is taken anew after each change of
    // text.
    auto blocks = [&] {
        const auto children = body->childItems();
        std::vector<QQuickItem*> out(children.begin(), children.end());
        std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        return out;
    };
    auto before = blocks();
    ASSERT_EQ(before.size(), 3u);  // the paragraph and one part per list item
    EXPECT_EQ(before[1]->objectName(), "block-bullets");
    // Blocks 10 px apart, a list's items 5, the body as tall as what it holds.
    EXPECT_EQ(before[1]->y(), before[0]->height() + 10);
    EXPECT_EQ(before[2]->y(), before[1]->y() + before[1]->height() + 5);
    EXPECT_EQ(body->implicitHeight(), before[2]->y() + before[2]->height());

    scene.root()->setProperty("markdownText", "I changed **two**:\n\n- c");
    scene.settle(20);
    auto after = blocks();
    ASSERT_EQ(after.size(), 2u);
    // Equal pointers mean the very same items were kept and given new content. Only the addresses
    // in the old snapshot are compared, since its third item has left the body and may be
    // destroyed.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_TRUE(after[0]->property("html").toString().contains("two"));
    EXPECT_EQ(after[1]->property("html").toString(), "c");
    EXPECT_EQ(body->implicitHeight(), after[1]->y() + after[1]->height());

    // Streaming on: the list grows by a part; another kind first makes the blocks again.
    scene.root()->setProperty("markdownText", "I changed **two**:\n\n- c\n- [x] d");
    scene.settle(20);
    after = blocks();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(itemsNamed(after[2], "marker")[0]->property("text").toString(), "☑");
    // The first block turns from a paragraph into a heading, a different kind, so its item cannot
    // be kept as in the earlier changes.
    scene.root()->setProperty("markdownText", "# Title\n\n- c");
    scene.settle(20);
    after = blocks();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]->objectName(), "block-heading");
    EXPECT_EQ(body->property("blockCount").toInt(), 2);
}
