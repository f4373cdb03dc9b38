/*
 * Loads the real Sidebar.qml into a test window and works its project switcher with simulated
 * clicks and keys. The project rows go in as plain maps through the root's properties; the results
 * are read back from the items' properties and from the projectChosen signal. Input events and
 * property writes are followed by settle(), so that the scene has reacted before the next check
 * reads it.
 */
#include "AppTestKit.h"
#include "settings/ProjectIconProvider.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

// The switcher opens its popover with one open project too; the current row is checkmarked, and a
// row names its project's folder and closes the popover.
TEST(SwitcherView, ThePopoverListsTheProjectsAndAClickChoosesOne) {
    const QVariantList rows = {
        QVariantMap{{"folder", "/w/Greeter"}, {"title", "Greeter"}, {"detail", "octo/greeter"}, {"current", false}},
        QVariantMap{{"folder", "/w/Notes"}, {"title", "Notes"}, {"detail", "~/w/Notes"}, {"current", true}},
    };
    // Each pass builds its own Scene, so the icon provider, the signal spy and the popover start
    // fresh in light and then in dark.
    for (bool dark : {false, true}) {
        Scene scene(QString::fromStdString(pevra::testkit::sourceDir()) + "/PevraApp/window/qml/Sidebar.qml", {250, 500}, dark,
                    {{"projectTitle", "Notes"}, {"projectCount", 2}, {"switcherRows", rows}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        // The popover lies in the window's overlay, outside the sidebar's own tree.
        auto find = [&](const char* name) { return findItem(scene.view().contentItem(), name); };
        // Greeter's app icon through the engine's provider; Notes has none yet and shows its tile.
        auto* icons = new ProjectIconProvider;
        // The engine takes ownership of the provider, so the test doesn't delete it and uses
        // `icons` only while this pass's scene lives.
        scene.view().engine()->addImageProvider(ProjectIconProvider::name, icons);
        QImage blue(64, 64, QImage::Format_ARGB32);
        blue.fill(QColor(30, 110, 220));
        icons->setIcon("/w/Greeter", blue);
        // The provider needs the scene's engine, so the icon joins the rows in a second step,
        // after loading. toMap() returns a copy: the changed row must be written back into the
        // list, and the list set on the root again.
        QVariantList withIcons = rows;
        auto greeterRow = withIcons[0].toMap();
        greeterRow["icon"] = icons->source("/w/Greeter");
        withIcons[0] = greeterRow;
        scene.root()->setProperty("switcherRows", withIcons);
        scene.root()->setProperty("projectIcon", icons->source("/w/Greeter"));
        scene.settle(50);
        ASSERT_TRUE(find("switcherIcon"));
        EXPECT_TRUE(find("switcherIcon")->property("showsIcon").toBool());
        // Spying starts before the popover opens, so the count of one further down also shows that
        // opening it chooses nothing.
        QSignalSpy chosen(scene.root(), SIGNAL(projectChosen(QString)));
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(scene.find("switcher")).center().toPoint());
        scene.settle(50);
        // findChild follows QObject parents, while find() walks the visual tree, so this reaches
        // the popover object itself.
        ASSERT_TRUE(scene.root()->findChild<QObject*>("switcherPopover")->property("opened").toBool());
        QQuickItem* greeter = find("projectRow_Greeter");
        ASSERT_TRUE(greeter);
        ASSERT_TRUE(find("projectRow_Notes"));
        EXPECT_TRUE(find("currentCheck"));
        EXPECT_TRUE(find("currentCheck")->isVisible());
        // Collects depth first, so the values come in row order: Greeter true, Notes false.
        // Comparing the whole vector also catches a missing or an extra row icon.
        std::vector<bool> shows;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
            if (i->objectName() == "projectRowIcon") shows.push_back(i->property("showsIcon").toBool());
            for (auto* c : i->childItems()) walk(c);
        };
        walk(scene.view().contentItem());
        EXPECT_EQ(shows, (std::vector<bool>{true, false}));
        keep(scene.grab(), dark ? "switcher-popover-dark" : "switcher-popover-light");
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(greeter).center().toPoint());
        scene.settle(50);
        ASSERT_EQ(chosen.count(), 1);
        EXPECT_EQ(chosen.at(0).at(0).toString(), "/w/Greeter");
        auto* popover = scene.root()->findChild<QObject*>("switcherPopover");
        ASSERT_TRUE(popover);
        EXPECT_FALSE(popover->property("opened").toBool());
    }
    // The theme is shared by the whole process, so the system choice is put back for the tests
    // that run after this one.
    Theme::shared().setAppearance(AppearanceChoice::system);
}

// Escape closes the switcher's popover, even with the keyboard gone elsewhere meanwhile; a click
// on the switcher closes it too, and the next opens it again.
TEST(SwitcherView, EscapeAndTheSwitcherCloseThePopover) {
    const QVariantList rows = {QVariantMap{{"folder", "/w/Notes"}, {"title", "Notes"}, {"detail", "~/w/Notes"}, {"current", true}}};
    Scene scene(QString::fromStdString(pevra::testkit::sourceDir()) + "/PevraApp/window/qml/Sidebar.qml", {250, 500}, false,
                {{"projectTitle", "Notes"}, {"projectCount", 2}, {"switcherRows", rows}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    auto* popover = scene.root()->findChild<QObject*>("switcherPopover");
    ASSERT_TRUE(popover);
    // Taken once and used for all three clicks, which therefore land on the same spot whether the
    // popover is open or closed.
    const QPoint switcher = sceneRect(scene.find("switcher")).center().toPoint();
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, switcher);
    scene.settle(50);
    ASSERT_TRUE(popover->property("opened").toBool());
    // Moves the keyboard focus out of the popover, so Escape has to work without the popover
    // holding it.
    scene.find("pinButton")->forceActiveFocus();
    scene.settle(20);
    QTest::keyClick(&scene.view(), Qt::Key_Escape);
    scene.settle(50);
    EXPECT_FALSE(popover->property("opened").toBool()) << "Escape left the popover open";
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, switcher);
    scene.settle(50);
    EXPECT_TRUE(popover->property("opened").toBool());
    // If the press closed the popover and the same click then toggled it, it would be open again
    // here; the check after settling rules that out.
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, switcher);
    scene.settle(50);
    EXPECT_FALSE(popover->property("opened").toBool());
}
