#include "support/Files.h"
#include "../tasks/StoreTestKit.h"
#include "AppTestKit.h"
#include "window/ProjectPanel.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace pevra;
using namespace pevra::apptest;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;

namespace {


}  // namespace

TEST(HomeView, ComposerShakesOnBlankAndStartsWithTheTrimmedPrompt) {
    Harness h;
    h.makeRepository(h.project());
    // An Xcode project's folder: a folder without one is told so in place of the examples.
    Files::createDirectories(h.project() + "/App.xcodeproj");
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());
    ASSERT_TRUE(pump([&] { return panel.examples().size() == 3; }));

    for (bool dark : {false, true}) {
        Scene scene(areaFile("home/qml/HomeView.qml"), {1030, 760}, dark,
                    {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"projectTitle", "My App"}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        EXPECT_TRUE(scene.find("howItWorks")->isVisible());  // nothing but the checkout yet
        EXPECT_TRUE(scene.find("examples")->isVisible());
        EXPECT_FALSE(scene.find("setUpGitButton")->isVisible());
        keep(scene.grab(), dark ? "home-empty-dark" : "home-empty-light");

        QObject* root = scene.root();
        QSignalSpy starts(root, SIGNAL(start(QString)));
        scene.find("composerEditor")->forceActiveFocus();
        root->setProperty("text", "  \n ");
        QTest::keyClick(&scene.view(), Qt::Key_Return);
        EXPECT_EQ(root->property("composerShake").toInt(), 1);
        EXPECT_EQ(starts.count(), 0);
        EXPECT_FALSE(scene.find("examples")->isVisible());  // only an exactly empty text shows them

        root->setProperty("text", "  Add an empty state\n");
        QTest::keyClick(&scene.view(), Qt::Key_Return);
        ASSERT_EQ(starts.count(), 1);
        EXPECT_EQ(starts.at(0).at(0).toString(), "Add an empty state");
        root->setProperty("creatingTask", true);
        QTest::keyClick(&scene.view(), Qt::Key_Return);
        EXPECT_EQ(starts.count(), 1);  // a worktree is being made: wait
        root->setProperty("creatingTask", false);
        root->setProperty("error", "Couldn't create the task.");
        root->setProperty("inRepository", false);
        scene.settle();
        EXPECT_TRUE(scene.find("composerError")->isVisible());
        EXPECT_TRUE(scene.find("setUpGitButton")->isVisible());
        keep(scene.grab(), dark ? "home-error-dark" : "home-error-light");
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}

TEST(HomeView, ListsEveryTaskWithItsState) {
    Harness h;
    h.makeRepository(h.project());
    auto review = record("Review me", Status::needsReview);
    review.branch = "review-me";
    review.lastSummary = "**Added** the list";
    auto done = record("Shipped", Status::done);
    done.merged = std::chrono::system_clock::now() - std::chrono::hours(3);
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({review, done}));
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());
    for (bool dark : {false, true}) {
        Scene scene(areaFile("home/qml/HomeView.qml"), {1030, 760}, dark,
                    {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"projectTitle", "My App"}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(700);
        EXPECT_FALSE(scene.find("howItWorks")->isVisible());
        EXPECT_TRUE(scene.find("homeRow_Review me"));
        EXPECT_TRUE(scene.find("homeRow_Shipped"));
        EXPECT_EQ(scene.find("homeSummary")->property("text").toString(), panel.homeSummary());
        keep(scene.grab(), dark ? "home-tasks-dark" : "home-tasks-light");
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}
