// The home's new-task card: the simulator and the place chosen there are the task's, its failure
// stays on the card with the prompt, and a plain folder offers no place.
#include "home/NewTaskComposer.h"
#include "../tasks/StoreTestKit.h"
#include "tasks/TaskVM.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::tasktest;

namespace {

std::vector<SimDevice> composerListing() {
    auto all = phones();
    SimDevice pad;
    pad.udid = "D1";
    pad.name = "iPad Air";
    all.push_back(pad);
    return all;
}

TaskVM* taskTitled(ProjectStore& store, const std::string& title) {
    for (auto* t : store.tasks())
        if (t->record().title == title) return t;
    return nullptr;
}

}  // namespace

TEST(NewTaskComposer, TheChosenSimulatorAndPlaceAreTheTasks) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    NewTaskComposer composer;
    composer.list = composerListing;
    composer.setProject(store.get());
    ASSERT_TRUE(pump([&] { return !composer.devices().isEmpty(); }));
    EXPECT_EQ(composer.devices(), (QStringList{"iPhone 16e", "iPhone 17 Pro"}));
    EXPECT_EQ(composer.deviceLabel(), "Any simulator");
    EXPECT_TRUE(composer.offersPlace());
    EXPECT_EQ(composer.places(), (QStringList{"New worktree", "On main directly"}));
    EXPECT_EQ(composer.placeLabel(), "New worktree");

    composer.chooseDevice("iPhone 16e");
    composer.choosePlace(1);
    EXPECT_EQ(composer.deviceLabel(), "iPhone 16e");
    EXPECT_EQ(composer.placeLabel(), "On main");
    QSignalSpy started(&composer, &NewTaskComposer::started);
    composer.start("  Add a list\n");
    ASSERT_TRUE(pump([&] { return started.count() == 1; }));
    TaskVM* onMain = taskTitled(*store, deriveTitle("Add a list"));
    ASSERT_TRUE(onMain);
    EXPECT_EQ(onMain->record().device, "iPhone 16e");
    EXPECT_FALSE(onMain->record().worktree) << "a task on the checkout got a worktree";
    EXPECT_FALSE(onMain->record().branch);

    // The choices stay for the next task; a new worktree is one on disk.
    composer.choosePlace(0);
    composer.start("Add a footer");
    ASSERT_TRUE(pump([&] { return started.count() == 2; }));
    TaskVM* own = taskTitled(*store, deriveTitle("Add a footer"));
    ASSERT_TRUE(own && own->record().worktree);
    EXPECT_TRUE(Files::exists(*own->record().worktree));
    EXPECT_EQ(own->record().device, "iPhone 16e");
    EXPECT_EQ(composer.error(), "");

    // Another project's card starts over.
    Harness other;
    Files::createDirectories(other.project());
    auto plain = other.open();
    composer.setProject(plain.get());
    EXPECT_EQ(composer.deviceLabel(), "Any simulator");
    EXPECT_FALSE(composer.onCheckout());
    ASSERT_TRUE(tasktest::settle());
}

TEST(NewTaskComposer, AFailureStaysOnTheCardAndAPlainFolderRunsOnItsCheckout) {
    Harness h;
    // A repository without a commit: no worktree can branch from it.
    Files::createDirectories(h.project());
    git(h.project(), {"init", "-q", "-b", "main"});
    auto store = h.open();
    NewTaskComposer composer;
    composer.list = [] () -> std::vector<SimDevice> { throw PevraError("no simulators"); };
    composer.setProject(store.get());
    QSignalSpy started(&composer, &NewTaskComposer::started);
    composer.start("Add a list");
    ASSERT_TRUE(pump([&] { return !composer.error().isEmpty(); }));
    EXPECT_TRUE(composer.error().startsWith("Couldn't make a worktree for the task: ")) << composer.error().toStdString();
    EXPECT_EQ(started.count(), 0);
    EXPECT_TRUE(composer.devices().isEmpty());
    EXPECT_EQ(composer.deviceLabel(), "Any simulator");
    // On the checkout it works, and the failure goes.
    composer.choosePlace(1);
    composer.start("Add a list");
    ASSERT_TRUE(pump([&] { return started.count() == 1; }));
    EXPECT_EQ(composer.error(), "");

    // A plain folder: no place to choose, and the task runs on the folder itself.
    Harness plainHome;
    Files::createDirectories(plainHome.project());
    auto plain = plainHome.open();
    composer.setProject(plain.get());
    EXPECT_FALSE(composer.offersPlace());
    composer.start("Add a header");
    ASSERT_TRUE(pump([&] { return started.count() == 2; }));
    TaskVM* t = taskTitled(*plain, deriveTitle("Add a header"));
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->record().worktree);
    ASSERT_TRUE(tasktest::settle());
}
