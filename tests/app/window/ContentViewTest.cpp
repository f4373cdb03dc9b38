/*
 * Drives the window's content view through its three sidebar states, pinned, unpinned with the
 * project pill, and floating, keeping a picture of each. The test plays the owner: the view only
 * signals that the pin was clicked, and the test sets `pinned` itself. The peek object then opens
 * and closes the floating sidebar.
 */
#include "AppTestKit.h"
#include "window/SidebarPeek.h"
#include "Theme/Theme.h"
#include "support/Clock.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

namespace {


}  // namespace

TEST(ContentView, PinnedRowOrPillAndFloatingSidebarInBothAppearances) {
    auto clock = std::make_shared<ManualClock>();
    // Set before any scene exists, so the views run on the test's clock from the start.
    Clock::setCurrent(clock);
    for (bool dark : {false, true}) {
        // A new scene for each appearance, because a pass ends unpinned and the next must begin
        // pinned.
        Scene scene(areaFile("window/qml/ContentView.qml"), {1280, 800}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        EXPECT_TRUE(scene.find("welcomeView"));  // no project: the welcome screen
        EXPECT_FALSE(scene.find("projectPill")->isVisible());
        keep(scene.grab(), dark ? "window-pinned-dark" : "window-pinned-light");

        QObject* root = scene.root();
        QSignalSpy pins(root, SIGNAL(pinToggled()));
        QMetaObject::invokeMethod(scene.find("pinButton"), "clicked");
        EXPECT_EQ(pins.count(), 1);  // the owner flips "sidebarPinned"
        QTest::mouseMove(&scene.view(), QPoint(640, 500));  // the pointer away from the edge
        root->setProperty("pinned", false);
        scene.settle();
        EXPECT_TRUE(scene.find("projectPill")->isVisible());
        EXPECT_FALSE(scene.find("floatingSidebar")->isVisible());
        keep(scene.grab(), dark ? "window-pill-dark" : "window-pill-light");

        auto* peek = qobject_cast<SidebarPeek*>(root->property("peek").value<QObject*>());
        ASSERT_TRUE(peek);
        peek->open();
        scene.settle();
        EXPECT_TRUE(scene.find("floatingSidebar")->isVisible());
        EXPECT_FALSE(scene.find("projectPill")->isVisible());
        keep(scene.grab(), dark ? "window-floating-dark" : "window-floating-light");
        peek->leaveSidebar();
        // Time moves by hand, so the closing is checked without a real wait.
        clock->advance(0.4);
        scene.settle();
        EXPECT_FALSE(scene.find("floatingSidebar")->isVisible());
        EXPECT_TRUE(scene.find("projectPill")->isVisible());
    }
    // Clock and theme are shared, so both are put back for later tests.
    Clock::setCurrent(nullptr);
    Theme::shared().setAppearance(AppearanceChoice::system);
}
