#include "AppTestKit.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

// Without a run the control still draws its words; its menu offers the other rebuild and the
// setting, and neither rebuild does anything.
TEST(RebuildButtonView, TheButtonAndItsMenuInBothAppearances) {
    for (bool dark : {false, true}) {
        Scene scene(QString::fromStdString(pevra::testkit::sourceDir()) + "/PevraApp/home/qml/RebuildButton.qml", {320, 160}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        QQuickItem* rebuild = scene.find("rebuild");
        ASSERT_TRUE(rebuild);
        EXPECT_TRUE(pixelIs(scene.grab(), int(sceneRect(rebuild).left()) + 3, int(sceneRect(rebuild).center().y()),
                            Theme::resolved("ink", dark), 6));
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(rebuild).center().toPoint());
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(scene.find("rebuildOptions")).center().toPoint());
        scene.settle(50);
        keep(scene.grab(), dark ? "rebuild-menu-dark" : "rebuild-menu-light");
        auto* menu = scene.root()->findChild<QObject*>("rebuildMenu");
        ASSERT_TRUE(menu);
        EXPECT_TRUE(menu->property("visible").toBool());
        // The menu's items lie in the window's overlay while it is open.
        auto* other = findItem(scene.view().contentItem(), "rebuildOther");
        ASSERT_TRUE(other);
        EXPECT_EQ(other->property("text").toString(), "Rebuild and Return to This Screen");
        auto* always = findItem(scene.view().contentItem(), "alwaysReturn");
        ASSERT_TRUE(always);
        EXPECT_FALSE(always->property("checked").toBool());
        // Escape closes it, even with the keyboard gone to the button beside it meanwhile.
        rebuild->forceActiveFocus();
        scene.settle(20);
        QTest::keyClick(&scene.view(), Qt::Key_Escape);
        scene.settle(50);
        EXPECT_FALSE(menu->property("visible").toBool()) << "Escape left the menu open";
        // Its button opens it and, open, closes it.
        const QPoint options = sceneRect(scene.find("rebuildOptions")).center().toPoint();
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, options);
        scene.settle(50);
        EXPECT_TRUE(menu->property("visible").toBool());
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, options);
        scene.settle(50);
        EXPECT_FALSE(menu->property("visible").toBool());
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}
