/*
 * Loads small QML scenes into a test window, changes their properties or moves the mouse, and
 * checks the fill, row, shake, reveal and shimmer effects through the properties the items expose.
 * Some checks read straight after a change, where the item must react at once; others let the
 * event loop run or poll until an animation gets there. Motion is one object shared by the whole
 * process, so a test that needs real animation ends by turning instant motion back on.
 */
#include "AppTestKit.h"
#include "Theme/AppearLedger.h"
#include "mascot/MascotItem.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

TEST(Screens, HoverFillShowsOnlyUnderThePointerUnlessAFillIsGiven) {
    Scene scene(galleryFile("EffectsGallery.qml"), {400, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    QQuickItem* hover = scene.find("hoverFill");
    QQuickItem* fixed = scene.find("fixedFill");
    const QColor fillHover = Theme::resolved("fillHover", false);
    EXPECT_EQ(hover->property("color").value<QColor>().alpha(), 0);
    EXPECT_EQ(fixed->property("color").value<QColor>(), Theme::resolved("pick", false));
    QTest::mouseMove(&scene.view(), sceneRect(hover).center().toPoint());
    scene.settle();
    EXPECT_EQ(hover->property("color").value<QColor>(), fillHover);
    QTest::mouseMove(&scene.view(), sceneRect(fixed).center().toPoint());
    scene.settle();
    EXPECT_EQ(hover->property("color").value<QColor>().alpha(), 0);
    EXPECT_EQ(fixed->property("color").value<QColor>(), Theme::resolved("pick", false));
    // Pressed from outside, without the pointer over it.
    hover->setProperty("pressed", true);
    // Read without letting the event loop run, so the fill must follow the press at once. The
    // pointer still rests on the other item, which leaves the press as the only cause.
    EXPECT_EQ(hover->property("color").value<QColor>(), fillHover);
}

TEST(Screens, RowsOfANewListEndShownAndTheShakeStaysStillUnderReduceMotion) {
    Scene scene(galleryFile("EffectsGallery.qml"), {400, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(50);
    for (const char* row : {"row0", "row1", "row2"}) EXPECT_TRUE(scene.find(row)->property("shown").toBool()) << row;

    QObject* shake = scene.root()->findChild<QObject*>("shake");
    ASSERT_TRUE(shake);
    // Instant motion goes off first; otherwise a still view could be its doing rather than that of
    // the reduce motion setting.
    Motion::shared().setInstant(false);
    Motion::shared().setReduceMotion(true);
    scene.root()->setProperty("shakes", 1);
    scene.settle(100);
    EXPECT_EQ(shake->property("x").toDouble(), 0);
    Motion::shared().setReduceMotion(false);
    // The value has to differ from the last one: setting 1 again would change nothing and start no
    // shake.
    scene.root()->setProperty("shakes", 2);
    // The jolt moves the view, and comes back to rest at 0 after 0.3 s.
    QTRY_VERIFY_WITH_TIMEOUT(shake->property("x").toDouble() != 0, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(shake->property("x").toDouble(), 0.0, 3000);
    Motion::shared().setInstant(true);
}

TEST(Screens, RevealTextKeepsItsCoverUntilStreamingHasStoppedForAWhile) {
    Scene scene(galleryFile("EffectsGallery.qml"), {400, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    QQuickItem* reveal = scene.find("reveal");
    auto fog = [&] { return reveal->property("fog").toBool(); };
    EXPECT_TRUE(fog());
    scene.root()->setProperty("reply", "First line\n\nSecond paragraph");
    scene.settle();
    // The reveal ends 22 below the content, so a content height of 60 would give 82.
    EXPECT_DOUBLE_EQ(reveal->property("revealed").toDouble(), reveal->property("contentHeight").toDouble() + 22);

    // Streaming stops, then starts again within 0.45 s: the cover stays.
    scene.root()->setProperty("streaming", false);
    scene.root()->setProperty("streaming", true);
    // 700 ms is past the 0.45 s limit, so a countdown left running from the short stop would have
    // removed the cover by now.
    scene.settle(700);
    EXPECT_TRUE(fog());
    // Streaming stops for good: the cover goes after 0.45 s.
    scene.root()->setProperty("streaming", false);
    EXPECT_TRUE(fog());
    EXPECT_TRUE(findItem(reveal, "fog"));
    QTRY_VERIFY_WITH_TIMEOUT(!fog(), 3000);
    // A finished reply keeps no cover at all (a long conversation has many).
    scene.settle();
    // The flag alone could leave an unused item behind, so the item itself is looked up too.
    EXPECT_FALSE(findItem(reveal, "fog"));
}

TEST(Screens, ShimmerTextSizeAndSweep) {
    Scene scene(galleryFile("EffectsGallery.qml"), {400, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    QQuickItem* shimmer = scene.find("shimmer");
    QFont font = QGuiApplication::font();
    // 13 px in points at 96 dpi, where one pixel is 0.75 pt: 9.75 pt.
    font.setPointSizeF(13 * 0.75);
    // The advance is rounded up before the 4 is added: a text 50.3 wide gives 51 + 4 = 55.
    const double width = std::ceil(QFontMetricsF(font).horizontalAdvance("Thinking")) + 4;
    EXPECT_NEAR(shimmer->implicitWidth(), width, 1);
    auto centre = [&] { return shimmer->property("bandCentre").toDouble(); };

    // The band runs from beyond the leading edge towards the trailing one.
    Motion::shared().setInstant(false);
    shimmer->setWidth(100);
    // The start is 0.3 of the width before the leading edge: -30 for a width of 100, and -60 for
    // the 200 set further down.
    EXPECT_DOUBLE_EQ(centre(), -30);
    QTRY_VERIFY_WITH_TIMEOUT(centre() > 30, 3000);
    EXPECT_LE(centre(), 150);
    keep(scene.grab(), "effects");
    // A new width starts it over.
    shimmer->setWidth(200);
    EXPECT_DOUBLE_EQ(centre(), -60);
    shimmer->setWidth(0);
    EXPECT_EQ(shimmer->property("bandWidth").toDouble(), 1);  // a zero-wide label still gets a 1 px band
    Motion::shared().setInstant(true);
}

TEST(Screens, HiddenMotionAsksTheWindowForNoFrames) {
    // A shimmer and a thinking mascot under a parent that hides them: while hidden, nothing of
    // theirs may keep the window drawing; shown again, both move on.
    Scene scene(R"(
import QtQuick
import Pevra.Theme
import Pevra.Window
Item {
    Item {
        objectName: "holder"
        ShimmerText { objectName: "shimmer"; text: "Thinking"; width: 100; height: 18 }
        MascotView { objectName: "mascot"; y: 30; width: 20; height: 17; mood: 1; animated: true }
    }
}
)",
                {200, 100}, false, {}, false);
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    QQuickItem* holder = scene.find("holder");
    QQuickItem* shimmer = scene.find("shimmer");
    auto* mascot = qobject_cast<MascotItem*>(scene.find("mascot"));
    ASSERT_TRUE(mascot);
    auto centre = [&] { return shimmer->property("bandCentre").toDouble(); };
    int frames = 0;
    QObject::connect(&scene.view(), &QQuickWindow::frameSwapped, [&] { ++frames; });

    // A band on a label 100 wide starts at -30, so passing -20 proves the sweep is running before
    // it gets hidden.
    QTRY_VERIFY_WITH_TIMEOUT(centre() > -20, 3000);
    holder->setVisible(false);
    // Frames already under way when the parent is hidden may still arrive. They get 50 ms to drain
    // before the baselines are taken and the counter is zeroed.
    scene.settle(50);
    const double held = centre();
    const int actions = mascot->loop().actions();
    frames = 0;
    scene.settle(2000);  // longer than the thinking mascot's longest pause
    EXPECT_EQ(centre(), held);
    EXPECT_EQ(mascot->loop().actions(), actions);
    EXPECT_EQ(frames, 0);

    holder->setVisible(true);
    QTRY_VERIFY_WITH_TIMEOUT(centre() != held, 3000);
    // The wait is longer than the 2 s that covers the mascot's longest pause, so a mascot that has
    // resumed must act within it.
    QTRY_VERIFY_WITH_TIMEOUT(mascot->loop().actions() > actions, 5000);
    Motion::shared().setInstant(true);
}

TEST(Screens, AdmittedRowsRiseIntoPlace) {
    // The group name is this test's own: the ledger is shared by the process, and a row admitted
    // earlier under the same group and id would not be admitted again.
    Scene scene(R"(
import QtQuick
import Pevra.Theme
Column {
    Repeater {
        model: 2
        StaggerAppear {
            objectName: "entry" + index
            group: "entrances"
            rowId: "row" + index
            index: model.index
            Rectangle { width: 80; height: 16; color: "red" }
        }
    }
})", {200, 100}, false, {}, false);
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    QQuickItem* row = scene.find("entry1");
    ASSERT_TRUE(row);
    QTRY_VERIFY_WITH_TIMEOUT(row->property("shown").toBool(), 3000);
    // The fade is on the row's first child, not on the row itself, so that is where the opacity is
    // read.
    QQuickItem* holder = row->childItems().value(0);
    QTRY_COMPARE_WITH_TIMEOUT(holder->opacity(), 1.0, 3000);
    // The rows were admitted under their own group and id, once.
    EXPECT_FALSE(AppearLedger::shared().admit("entrances", "row1"));
    Motion::shared().setInstant(true);
}
