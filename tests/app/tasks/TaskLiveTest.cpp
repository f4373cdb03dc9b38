// A recovered task of a git copy of the sample app, selected as a person selects it: its worktree
// runs on its own simulator clone to ready with the real compiler and runtime library; finishing it
// and releasing its device shuts the clone down. Every wait is bounded; nothing is timed.
#include "shell/AppDefaults.h"
#include "LiveFactory.h"
#include "tasks/ProjectVMRunner.h"
#include "SimTestKit.h"
#include "StoreTestKit.h"
#include "platform/Defaults.h"
#include "support/Text.h"

#include <filesystem>

using namespace pevra;
using namespace pevra::tasktest;
using State = Session::State;

namespace {

using apptest::LiveFactory;

}  // namespace

TEST(TaskLive, ARecoveredWorktreeRunsOnItsOwnCloneAndItsReleaseShutsTheCloneDown) {
    Harness h;
    SimulatorList::setBackend(SimulatorList::systemBackend());
    testkit::DeviceSet devices;
    devices.add("iPhone 16");
    devices.add("iPhone 16 Pro", testkit::kIPhone16Pro);
    AppDefaults defaults(Defaults::standardDomain);
    ProjectVM::showToast() = [](Toast) {};
    const std::string root = h.dir / "SampleTodos";
    std::filesystem::copy(testkit::sourceDir() + "/Examples/SampleTodos", root, std::filesystem::copy_options::recursive);
    git(root, {"init", "-q", "-b", "main"});
    git(root, {"add", "-A"});
    git(root, {"commit", "-qm", "sample"});
    git(root, {"worktree", "add", "-q", "-b", "pevra/add-login-screen", root + "/.pevra/worktrees/add-login-screen", "HEAD"});

    auto services = h.services();
    services.makeRunner = [&](const std::string& folder) {
        return std::make_unique<ProjectVMRunner>(folder, h.registry, std::make_shared<LiveFactory>(), &defaults);
    };
    auto store = std::make_unique<ProjectStore>(root, h.registry, services);
    ASSERT_TRUE(pump([&] { return store->loaded(); }));
    ASSERT_EQ(store->tasks().size(), 1u);
    TaskVM* task = store->tasks()[0];
    EXPECT_EQ(task->record().title, "Add login screen");
    EXPECT_EQ(task->record().device, "iPhone 16 Pro");
    auto& vm = static_cast<ProjectVMRunner&>(task->runner()).vm();
    struct StopAtEnd {
        ProjectVM& vm;
        ~StopAtEnd() {
            if (!vm.session()) return;
            vm.stop(false);
            vm.stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120)));
        }
    } stopAtEnd{vm};
    EXPECT_EQ(vm.folder(), root + "/.pevra/worktrees/add-login-screen");
    ASSERT_TRUE(pump([&] { return !vm.status()->preparing(); }, testkit::waitSeconds(120)));
    ASSERT_EQ(vm.status()->prepareError(), std::nullopt);

    store->select(task->id());
    EXPECT_EQ(task->record().status, TaskRecord::Status::working);
    ASSERT_TRUE(pump([&] { return vm.status()->state() == State::ready || vm.status()->state() == State::failed; }, testkit::waitSeconds(420)))
        << SessionTypes::rawValue(vm.status()->state());
    ASSERT_EQ(vm.status()->state(), State::ready) << vm.status()->lastError().value_or("");
    EXPECT_EQ(vm.status()->bundleID(), "dev.pevra.examples.SampleTodos");
    std::optional<SimDevice> clone;
    for (const auto& d : Simulator::allDevices())
        if (d.isPevraOwned() && d.displayName() == "iPhone 16 Pro") clone = d;
    ASSERT_TRUE(clone);
    EXPECT_TRUE(clone->isBooted());
    EXPECT_EQ(store->groups().running(), 1);

    // Finishing the task: its run stops, then its device is released and the clone shuts down.
    vm.stop(false);
    ASSERT_EQ(vm.stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120))), std::future_status::ready);
    TaskRecord done = task->record();
    done.status = TaskRecord::Status::done;
    task->setRecord(done);
    size_t shutdowns = testkit::DeviceSet::countCalls("shutdown");
    store->releaseDevice("iPhone 16 Pro", task->id());
    ASSERT_TRUE(testkit::eventually([&] { return testkit::DeviceSet::countCalls("shutdown") > shutdowns; }, testkit::waitSeconds(60)));
    ASSERT_TRUE(testkit::eventually([&] { return !testkit::DeviceSet::find(clone->udid).isBooted(); }, testkit::waitSeconds(60)));
    size_t lists = testkit::DeviceSet::countCalls("list");
    ASSERT_TRUE(testkit::eventually([&] {
        SimulatorList::current(1000);  // the release made the list stale: the next request lists
        return testkit::DeviceSet::countCalls("list") > lists;
    }));
    store->close();
}
