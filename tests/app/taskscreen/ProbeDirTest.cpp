// What the app's probe lists of each item: its rectangle, the part its clips leave in view, and
// the scrolling area to move when the item lies out of sight.
#include "AppTestKit.h"
#include "LiveWindow.h"
#include "taskscreen/qml/ProbeDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QBuffer>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

namespace {

const char* pageQml = R"(
import QtQuick
import QtQuick.Controls
Item {
    Button { objectName: "outside"; y: 0; width: 100; height: 20 }
    Flickable {
        objectName: "page"
        y: 20; width: 200; height: 100
        clip: true
        contentHeight: column.height
        Column {
            id: column
            Repeater {
                model: 4
                Button { required property int index; objectName: "row" + index; width: 200; height: 60 }
            }
        }
    }
    Flickable {
        y: 130; width: 200; height: 100
        contentHeight: 50
        Button { objectName: "short"; width: 200; height: 50 }
    }
}
)";

QRectF rectOf(const QJsonValue& v) {
    const QJsonArray a = v.toArray();
    return a.size() == 4 ? QRectF(a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble()) : QRectF();
}

QJsonObject itemNamed(const QJsonObject& probe, const QString& name) {
    for (const auto& v : probe["items"].toArray())
        if (v.toObject()["objectName"].toString() == name) return v.toObject();
    return {};
}

}  // namespace

TEST(ProbeDir, ListsWhatTheClipsLeaveInViewAndWhereToScroll) {
    Scene scene(pageQml, {300, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    const QJsonObject probe = QJsonDocument::fromJson(ProbeDir::items(scene.view())).object();
    struct Case {
        const char* name;
        QRectF view;
        bool scrolls;
    };
    const Case cases[] = {
        {"outside", {0, 0, 100, 20}, false},
        {"row0", {0, 20, 200, 60}, true},
        {"row1", {0, 80, 200, 40}, true},  // cut by the page's foot
        {"row2", {0, 140, 0, 0}, true},    // below the fold: nothing in view
        {"row3", {0, 200, 0, 0}, true},
        {"short", {0, 130, 200, 50}, false},  // its area has nothing to scroll
    };
    for (const auto& c : cases) {
        const QJsonObject o = itemNamed(probe, c.name);
        ASSERT_FALSE(o.isEmpty()) << c.name;
        EXPECT_EQ(rectOf(o["view"]), c.view) << c.name;
        EXPECT_EQ(o.contains("scroller"), c.scrolls) << c.name;
        if (c.scrolls) {
            EXPECT_EQ(rectOf(o["scroller"]), QRectF(0, 20, 200, 100)) << c.name;
        }
    }
    // Scrolled to its foot, the last row shows whole and the first is gone.
    QObject* page = scene.root()->findChild<QObject*>("page");
    ASSERT_TRUE(page);
    page->setProperty("contentY", 140);
    scene.settle();
    const QJsonObject scrolled = QJsonDocument::fromJson(ProbeDir::items(scene.view())).object();
    EXPECT_EQ(rectOf(itemNamed(scrolled, "row3")["view"]), QRectF(0, 60, 200, 60));
    EXPECT_EQ(rectOf(itemNamed(scrolled, "row0")["view"]).size(), QSizeF(0, 0));
}

// A MouseArea's own `enabled` only stops its mouse handling: the item stays enabled, so the probe
// must read the area's flag, or a diff's context line (whose area is off) reads as a control. An
// item with only a hover handler takes every button but does nothing with a click.
TEST(ProbeDir, ListsAControlAsInteractiveOnlyWhileItTakesTheMouse) {
    Scene scene(R"(
import QtQuick
import QtQuick.Controls
Item {
    MouseArea { objectName: "areaOn"; width: 100; height: 20 }
    MouseArea { objectName: "areaOff"; y: 20; width: 100; height: 20; enabled: false }
    Item { enabled: false; y: 40; width: 100; height: 40
        MouseArea { objectName: "areaUnderOff"; width: 100; height: 20 }
        Button { objectName: "buttonUnderOff"; y: 20; width: 100; height: 20 }
    }
    Button { objectName: "buttonOn"; y: 80; width: 100; height: 20 }
    Button { objectName: "buttonOff"; y: 100; width: 100; height: 20; enabled: false }
    TextInput { objectName: "input"; y: 120; width: 100; height: 20 }
    Item { objectName: "hovers"; y: 140; width: 100; height: 20; HoverHandler {} }
    Item { objectName: "taps"; y: 160; width: 100; height: 20; HoverHandler {} TapHandler {} }
}
)",
                {200, 200});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    const QJsonObject probe = QJsonDocument::fromJson(ProbeDir::items(scene.view())).object();
    const std::pair<const char*, bool> cases[] = {
        {"areaOn", true},         {"areaOff", false},  {"areaUnderOff", false}, {"buttonUnderOff", false},
        {"buttonOn", true},       {"buttonOff", false}, {"input", true},        {"hovers", false},
        {"taps", true},
    };
    for (const auto& [name, interactive] : cases) {
        const QJsonObject o = itemNamed(probe, name);
        // An item that is neither a control nor a text is left out of the listing.
        EXPECT_EQ(!o.isEmpty() && o["interactive"].toBool(), interactive) << name;
    }
    // A field, which a click gives the keyboard to, says so whatever QML type wraps it.
    EXPECT_TRUE(itemNamed(probe, "input")["field"].toBool());
    EXPECT_FALSE(itemNamed(probe, "buttonOn")["field"].toBool());
}

// A control drawn as a glyph has no words of its own: the probe gives its tooltip and accessible
// name, set on it or on the frame that wraps it edge to edge, never a larger holder's.
TEST(ProbeDir, GivesAControlsTooltipAndAccessibleName) {
    Scene scene(R"qml(
import QtQuick
import QtQuick.Controls
Item {
    Button { objectName: "both"; width: 40; height: 20; ToolTip.text: "Refresh (Ctrl+R)"; Accessible.name: "Refresh" }
    Rectangle { y: 20; width: 40; height: 20; ToolTip.text: "More"; Accessible.name: "More phone actions"
        MouseArea { objectName: "wrapped"; anchors.fill: parent }
    }
    Rectangle { y: 40; width: 200; height: 40; ToolTip.text: "A whole card"
        MouseArea { objectName: "inside"; width: 40; height: 20 }
    }
    Button { objectName: "none"; y: 80; width: 40; height: 20 }
}
)qml",
                {200, 200});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    const QJsonObject probe = QJsonDocument::fromJson(ProbeDir::items(scene.view())).object();
    struct Case {
        const char *name, *help, *accessible;
    };
    const Case cases[] = {{"both", "Refresh (Ctrl+R)", "Refresh"}, {"wrapped", "More", "More phone actions"}, {"inside", "", ""}, {"none", "", ""}};
    for (const auto& c : cases) {
        const QJsonObject o = itemNamed(probe, c.name);
        ASSERT_FALSE(o.isEmpty()) << c.name;
        EXPECT_EQ(o["help"].toString().toStdString(), c.help) << c.name;
        EXPECT_EQ(o["accessibleName"].toString().toStdString(), c.accessible) << c.name;
    }
}

// A test reads the picture raw instead of as a PNG: the same pixels in the same format, whether
// the window's picture has alpha (premultiplied, some of it see-through) or none.
TEST(ProbeDir, RawPictureGivesThePixelsOfThePng) {
    for (const auto format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32, QImage::Format_RGBA8888_Premultiplied}) {
        QImage image(37, 11, format);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, QColor(x * 7, y * 23, (x * y) % 256, x % 5 ? 255 : 40 * y % 256));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        const QImage viaPng = QImage::fromData(png, "PNG");
        const QByteArray raw = ProbeDir::rawPicture(image);
        const QImage viaRaw = apptest::rawPicture(raw.toStdString());
        EXPECT_EQ(viaRaw.format(), viaPng.format()) << format;
        EXPECT_EQ(viaRaw, viaPng) << format;
        // Cut short, it is no picture.
        EXPECT_TRUE(apptest::rawPicture(raw.left(raw.size() - 1).toStdString()).isNull()) << format;
    }
    EXPECT_TRUE(apptest::rawPicture("").isNull());
    EXPECT_TRUE(apptest::rawPicture("PEVRA-RAW 1 1 6\nabcd").isNull());  // a format it never writes
}
