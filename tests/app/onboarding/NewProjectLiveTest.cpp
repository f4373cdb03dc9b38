// A project made by the new-project sheet, opened as the sheet opens it: its checkout task runs to
// ready with the real compiler on the stand-in simulator.
#include "shell/AppDefaults.h"
#include "LiveFactory.h"
#include "onboarding/NewProjectVM.h"
#include "tasks/ProjectVMRunner.h"
#include "SimTestKit.h"
#include "StoreTestKit.h"
#include "platform/Defaults.h"

using namespace pevra;
using namespace pevra::tasktest;
using State = Session::State;

namespace {

using apptest::LiveFactory;

}  // namespace

TEST(NewProjectLive, TheNewProjectsCheckoutTaskBuildsToReady) {
    Harness h;
    SimulatorList::setBackend(SimulatorList::systemBackend());
    testkit::DeviceSet devices;
    devices.add("iPhone 16");
    AppDefaults defaults(Defaults::standardDomain);
    // The handler captures nothing, so it can still be called after this test's locals are gone.
    ProjectVM::showToast() = [](Toast) {};
    auto services = h.services();
    // The factory holds `h` and `defaults` by reference. Both are declared before `store`, so they
    // are destroyed after the project that uses the runners made here.
    services.makeRunner = [&](const std::string& folder) {
        return std::make_unique<ProjectVMRunner>(folder, h.registry, std::make_shared<LiveFactory>(), &defaults);
    };
    std::unique_ptr<ProjectStore> store;

    NewProjectVM::Host host;
    host.defaults = &defaults;
    host.home = QString::fromStdString(h.home.home());
    // The sheet calls this when the project is there. A failed ASSERT in a lambda returns from the
    // lambda alone, so `select` is skipped and the test itself goes on.
    host.open = [&](const std::string& folder) {
        store = std::make_unique<ProjectStore>(folder, h.registry, services);
        ASSERT_TRUE(pump([&] { return store->loaded(); }));
        store->select(store->base().id());
    };
    int closed = 0;
    host.dismiss = [&] { ++closed; };
    NewProjectVM sheet(host);
    sheet.setName("Tide Table");
    sheet.choose(QUrl::fromLocalFile(QString::fromStdString(h.dir / "projects")));
    sheet.create();
    ASSERT_TRUE(pump([&] { return !sheet.creating(); }, testkit::waitSeconds(60)));
    ASSERT_EQ(sheet.error(), "");
    ASSERT_TRUE(store);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(store->folder(), h.dir / "projects/TideTable");

    // The cast holds because `makeRunner` above builds nothing but a `ProjectVMRunner`.
    auto& vm = static_cast<ProjectVMRunner&>(store->base().runner()).vm();
    // A failed ASSERT leaves the test early, and this destructor then still stops a running
    // session. It is declared after `store`, so it runs before the store is destroyed.
    struct StopAtEnd {
        ProjectVM& vm;
        ~StopAtEnd() {
            if (!vm.session()) return;
            vm.stop(false);
            vm.stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120)));
        }
    } stopAtEnd{vm};
    // Waiting for `failed` as well ends the wait as soon as the build breaks, and the next
    // assertion then prints the last error instead of a bare timeout.
    ASSERT_TRUE(pump([&] { return vm.status()->state() == State::ready || vm.status()->state() == State::failed; }, testkit::waitSeconds(420)))
        << SessionTypes::rawValue(vm.status()->state());
    ASSERT_EQ(vm.status()->state(), State::ready) << vm.status()->lastError().value_or("");
    EXPECT_EQ(vm.status()->bundleID(), "com.example.TideTable");
    vm.stop(false);
    ASSERT_EQ(vm.stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120))), std::future_status::ready);
    store->close();
}
