#include "../tasks/StoreTestKit.h"
#include "AppTestKit.h"
#include "ProjectPanel.h"
#include "TaskVM.h"
#include "Theme.h"
#include "WindowTypes.h"

#include <QQuickItem>
#include <QSignalSpy>

using namespace pevra;
using namespace pevra::apptest;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;

namespace {

QString areaFile(const char* rel) { return QString(PEVRA_SOURCE_DIR) + "/PevraApp/" + rel; }

}  // namespace

TEST(SidebarView, ShowsTheGroupsAndFooterInBothAppearances) {
    registerWindowTypes();
    Harness h;
    h.makeRepository(h.project());
    auto review = record("Review me", Status::needsReview);
    review.branch = "review-me";
    auto idle = record("Add a list");
    auto done = record("Shipped", Status::done);
    done.merged = std::chrono::system_clock::now() - std::chrono::hours(3);
    done.outcome = "pr merged";
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({review, idle, done}));
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());

    for (bool dark : {false, true}) {
        Scene scene(areaFile("window/Sidebar.qml"), {250, 700}, dark,
                    {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"projectTitle", "My App"}, {"projectCount", 2}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(700);
        keep(scene.grab(), dark ? "sidebar-dark" : "sidebar-light");
        EXPECT_TRUE(scene.find("taskRow_Review me"));
        EXPECT_TRUE(scene.find("taskRow_Shipped"));
        EXPECT_TRUE(scene.find("gearButton")->isVisible());
        EXPECT_FALSE(scene.find("setUpGitForTasks")->isVisible());  // a repository already
        EXPECT_EQ(scene.find("footerSummary")->property("text").toString(), panel.footerSummary());
        QSignalSpy clicks(scene.root(), SIGNAL(taskClicked(QString)));
        QQuickItem* row = scene.find("taskRow_Add a list");
        ASSERT_TRUE(row);
        QMetaObject::invokeMethod(row, "clicked");
        ASSERT_EQ(clicks.count(), 1);
        EXPECT_EQ(clicks.at(0).at(0).toString(), idle.id.toString(QUuid::WithoutBraces));
    }
    // Without a project: the prompt to open one, no gear, no list.
    Scene empty(areaFile("window/Sidebar.qml"), {250, 400}, false);
    ASSERT_TRUE(empty.ok()) << empty.error().toStdString();
    EXPECT_FALSE(empty.find("gearButton")->isVisible());
    EXPECT_FALSE(empty.find("newTaskButton")->isVisible());
    keep(empty.grab(), "sidebar-no-project");
    Theme::shared().setAppearance(AppearanceChoice::system);
}

// A plain folder: the note, then the offer to set git up, which the sidebar reports to its owner.
TEST(SidebarView, APlainFolderOffersToSetUpGitForTasks) {
    registerWindowTypes();
    Harness h;
    Files::createDirectories(h.project());
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());
    for (bool dark : {false, true}) {
        Scene scene(areaFile("window/Sidebar.qml"), {250, 500}, dark,
                    {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"projectTitle", "Plain"}, {"projectCount", 1}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(700);
        keep(scene.grab(), dark ? "sidebar-plain-folder-dark" : "sidebar-plain-folder");
        QQuickItem* button = scene.find("setUpGitForTasks");
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(button->property("text").toString().endsWith("Set up git for tasks"));
        QSignalSpy clicks(scene.root(), SIGNAL(setUpGitClicked()));
        QMetaObject::invokeMethod(button, "clicked");
        EXPECT_EQ(clicks.count(), 1);
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}

TEST(SidebarView, ALongProjectNameEndsInAnEllipsisInsideTheHeader) {
    registerWindowTypes();
    Scene scene(areaFile("window/Sidebar.qml"), {250, 400}, false,
                {{"projectTitle", "A project with a name far too long for any sidebar header \u65e5\u672c"},
                 {"projectCount", 2},
                 {"hasProject", true}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(300);
    keep(scene.grab(), "sidebar-long-name");
    QQuickItem* title = scene.find("switcherTitle");
    QQuickItem* header = scene.find("switcher");
    ASSERT_TRUE(title && header);
    EXPECT_TRUE(title->property("truncated").toBool());
    const QRectF shown = sceneRect(title);
    EXPECT_LE(shown.right(), sceneRect(header).right() + 0.5) << "the title runs " << shown.right() - sceneRect(header).right()
                                                              << " px past its button";
}
