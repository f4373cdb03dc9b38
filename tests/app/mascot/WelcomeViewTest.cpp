/*
 * Loads the welcome view and the wordmark into a Scene and checks what they show and which keys
 * and pointer moves they answer. The tests play the view's owner: they write properties on the
 * root item, let the scene settle, then read items, signals or pixels back. The appearance lives
 * in the shared Theme, so the tests that run light and dark set it back to the system's at their
 * end.
 */
#include "AppTestKit.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

namespace {


}  // namespace

TEST(WelcomeView, TheSendButtonWaitsForADescriptionAndReturnCreatesOnce) {
    for (bool dark : {false, true}) {
        Scene scene(areaFile("home/qml/WelcomeView.qml"), {1030, 760}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        QQuickItem* root = scene.root();
        QQuickItem* send = scene.find("sendButton");
        QQuickItem* field = scene.find("promptField");
        ASSERT_TRUE(send && field);
        EXPECT_FALSE(send->isEnabled());
        EXPECT_DOUBLE_EQ(send->opacity(), 0.35);
        QSignalSpy creates(root, SIGNAL(create(QString)));
        root->setProperty("text", " \n ");
        scene.settle();
        EXPECT_FALSE(send->isEnabled());  // blank is not a description
        keep(scene.grab(), dark ? "welcome-dark" : "welcome-light");

        root->setProperty("text", "a simple todo list app");
        scene.settle();
        EXPECT_TRUE(send->isEnabled());
        QTest::mouseMove(&scene.view(), QPoint(5, 5));  // the last scene's pointer may rest on the button already
        QTest::mouseMove(&scene.view(), sceneRect(send).center().toPoint());
        // The tip comes after a delay, so the check polls for up to ten seconds and processes
        // events itself on each try.
        EXPECT_TRUE(testkit::eventually(
            [&] {
                QCoreApplication::processEvents();
                return shownText(scene.view().contentItem(), "Create the app") != nullptr;
            },
            testkit::waitSeconds(10)))
            << "no tip";
        // Key events are sent to the window, so the field needs the focus before Return can reach
        // it.
        field->forceActiveFocus();
        QTest::keyClick(&scene.view(), Qt::Key_Return);
        // Set between the two key presses, so the second Return finds a creation under way; the
        // count of 1 below shows it asked for nothing more.
        root->setProperty("creating", true);  // the owner starts the creation
        QTest::keyClick(&scene.view(), Qt::Key_Return);
        EXPECT_EQ(creates.count(), 1);
        EXPECT_EQ(creates.at(0).at(0).toString(), "a simple todo list app");

        root->setProperty("creating", false);
        root->setProperty("error", "/tmp/Projects/TodoList already exists");
        scene.settle();
        QQuickItem* error = scene.find("welcomeError");
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(root->property("text").toString(), "a simple todo list app");  // kept for another try
        const QImage image = scene.grab();
        keep(image, dark ? "welcome-error-dark" : "welcome-error-light");
        // The mascot's body is drawn in the ink colour.
        const QPointF body = sceneRect(scene.find("welcomeMascot")).center() + QPointF(0, 20);
        // A small distance is allowed instead of equality, with the ink resolved for the same
        // appearance as the scene.
        EXPECT_LT(colorDistance(image.pixelColor(body.toPoint()), Theme::resolved("ink", dark)), 12);
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}

TEST(WelcomeView, WordmarkAndMoodsRender) {
    for (bool dark : {false, true}) {
        // Nothing about the look is asserted here, only that the wordmark loads in both
        // appearances.
        Scene scene(areaFile("mascot/qml/Wordmark.qml"), {200, 60}, dark, {{"size", 28}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        keep(scene.grab(), dark ? "wordmark-dark" : "wordmark-light");
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}

// Resting the pointer on the send button names what it does.
TEST(WelcomeView, TheSendButtonsTooltipShowsOnHover) {
    Scene scene(areaFile("home/qml/WelcomeView.qml"), {1030, 760});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.root()->setProperty("text", "a simple todo list app");
    scene.settle();
    QQuickItem* send = scene.find("sendButton");
    ASSERT_TRUE(send && send->isEnabled());
    QTest::mouseMove(&scene.view(), sceneRect(send).center().toPoint());
    QQuickItem* tip = nullptr;
    // At most 40 rounds, ending at the first one that finds the label, so a missing tip fails
    // below instead of hanging.
    for (int i = 0; i < 40 && !tip; ++i) {  // the tooltip's delay, bounded
        scene.settle(50);
        tip = shownText(scene.view().contentItem(), "Create the app");
    }
    EXPECT_TRUE(tip) << "no tooltip";
}
