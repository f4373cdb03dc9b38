// The window's commands on the sample app as a person gives them: the real engine, the stand-in
// simulator and runtime library, the real compiler. Every wait is bounded; nothing is timed.
#include "LiveRun.h"
#include "LiveProject.h"
#include "SimTestKit.h"
#include "control/SessionOperations.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <QRegularExpression>
#include <filesystem>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::projecttest;
using State = Session::State;

namespace {

/// A fresh picture, waited for.
QImage freshShot(ProjectVM& vm) {
    const auto before = vm.screen()->screenshotDate();
    const qint64 serial = before ? before->toMSecsSinceEpoch() : -1;
    pumpUntil([&] { return !vm.screen()->screenshotInFlight(); }, answerLimit);
    vm.screen()->takeScreenshot();
    pumpUntil([&] { return !vm.screen()->screenshotInFlight() && vm.screen()->screenshotDate() && vm.screen()->screenshotDate()->toMSecsSinceEpoch() != serial; },
              answerLimit);
    return vm.screen()->screenshot();
}

}  // namespace

TEST(ProjectActionsLive, TheWindowDrivesTheSampleApp) {
    testkit::StandinHome home;
    testkit::DeviceSet devices;
    devices.add("iPhone 16");
    const std::string folder = home.home() + "/SampleTodos";
    std::filesystem::copy(testkit::sourceDir() + "/Examples/SampleTodos", folder, std::filesystem::copy_options::recursive);
    AppDefaults defaults(Defaults::standardDomain);
    ProjectVM::showToast() = [](Toast) {};

    SessionRegistry registry;
    SessionOperations::install(registry);
    // What the model handed to the pool runs out before the registry goes.
    struct PoolIdleAtEnd {
        ~PoolIdleAtEnd() { EXPECT_TRUE(GlobalPool::waitIdle(testkit::waitSeconds(60))); }
    } poolIdleAtEnd;
    auto vm = std::make_unique<ProjectVM>(folder, registry, std::make_shared<LiveFactory>(), &defaults);
    struct StopAtEnd {
        ProjectVM& vm;
        ~StopAtEnd() {
            if (vm.session()) vm.stop(false);
            vm.stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120)));
            EXPECT_TRUE(GlobalPool::waitIdle(testkit::waitSeconds(60)));  // and before the model goes
        }
    } stopAtEnd{*vm};
    ASSERT_TRUE(pumpUntil([&] { return !vm->status()->preparing(); }, testkit::waitSeconds(120)));
    vm->startWhenPrepared();
    ASSERT_TRUE(pumpUntil([&] { return vm->status()->state() == State::ready || vm->status()->state() == State::failed; }, startLimit));
    ASSERT_EQ(vm->status()->state(), State::ready) << logged(*vm);

    // The device's size arrives after ready; the first picture is upright.
    ASSERT_TRUE(pumpUntil([&] { return vm->screen()->screenSize() != QSizeF(402, 874); }, answerLimit));
    QImage upright = freshShot(*vm);
    ASSERT_FALSE(upright.isNull());
    EXPECT_GT(upright.height(), upright.width());

    // Picking: the middle of the "Buy oat milk" row, then the refinement names its declaration.
    vm->picks()->setPickMode(true);
    ASSERT_TRUE(pumpUntil([&] { return !vm->picks()->pickElements().empty(); }, answerLimit));
    std::optional<QPointF> middle;
    for (const auto& e : vm->picks()->pickElements())
        if (e.label.contains("Buy oat milk") && e.frame) middle = e.frame->center();
    ASSERT_TRUE(middle) << vm->picks()->pickElements().size();
    ASSERT_TRUE(vm->picks()->pick(*middle));
    EXPECT_TRUE(vm->picks()->picked()->title().contains(QString::fromUtf8("\u201CBuy oat milk"))) << vm->picks()->picked()->title().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return vm->picks()->pickUpdate().has_value(); }, answerLimit));
    EXPECT_TRUE(vm->picks()->pickUpdate()->place().contains(QRegularExpression("\\.swift:[0-9]+$")))
        << vm->picks()->pickUpdate()->place().toStdString() << " / " << vm->picks()->pickUpdate()->prompt().toStdString();
    vm->picks()->setPickMode(false);

    // The audit and the settings.
    bool audited = false;
    vm->accessibility()->runAudit(false, [&] { audited = true; });
    ASSERT_TRUE(pumpUntil([&] { return audited; }, answerLimit));
    ASSERT_TRUE(vm->accessibility()->audit()) << logged(*vm);
    EXPECT_FALSE(vm->accessibility()->audit()->summary.isEmpty());
    EXPECT_TRUE(Text::startsWith(vm->accessibility()->auditPrompt(), "Fix these accessibility issues on the current screen:\n"));
    vm->accessibility()->setAccessibility("boldText", true);
    ASSERT_TRUE(pumpUntil([&] { return vm->accessibility()->accessibility().size() >= 5; }, answerLimit)) << logged(*vm);
    EXPECT_EQ(vm->accessibility()->accessibility().at("boldText"), true);

    // #Preview blocks.
    vm->previews()->loadPreviews();
    ASSERT_TRUE(pumpUntil([&] { return !vm->previews()->previewsLoading(); }, answerLimit));
    std::optional<AppPreviews::PreviewItem> first;
    for (const auto& p : vm->previews()->previews())
        if (p.file.endsWith("ContentView.swift") && p.index == 0) first = p;
    ASSERT_TRUE(first) << vm->previews()->previews().size();
    {
        // Shown full screen: no complaint, and the follow-up picture comes.
        const size_t lines = vm->activity()->log().size();
        const auto date = vm->screen()->screenshotDate();
        vm->screen()->onScreen = true;
        vm->previews()->showPreview(first->fileID, first->index);
        EXPECT_TRUE(pumpUntil([&] { return vm->screen()->screenshotDate() != date; }, answerLimit));
        EXPECT_EQ(vm->activity()->log().size(), lines) << logged(*vm);
        vm->screen()->onScreen = false;
        EXPECT_TRUE(ask(*vm, {{"op", "preview"}, {"action", "close"}}).value("ok", false));
    }

    // Appearance, through the stand-in's simctl.
    const bool wasDark = vm->commands()->darkMode();
    vm->commands()->toggleAppearance();
    ASSERT_TRUE(pumpUntil([&] { return vm->commands()->darkMode() != wasDark; }, answerLimit)) << logged(*vm);
    EXPECT_EQ(vm->session()->appearance(), "dark");

    // An agent's request marks the app as driven, for a while.
    ask(*vm, {{"op", "key"}, {"key", "shift"}, {"agent", true}});
    EXPECT_TRUE(pumpUntil([&] { return vm->screen()->agentDriving(); }, answerLimit));
    EXPECT_TRUE(pumpUntil([&] { return !vm->screen()->agentDriving(); }, testkit::waitSeconds(30)));

    // A failing quiet key logs nothing.
    const size_t lines = vm->activity()->log().size();
    vm->commands()->forward({{"op", "key"}, {"key", "no-such-key-at-all"}}, true);
    pumpUntil([] { return false; }, 1);
    EXPECT_EQ(vm->activity()->log().size(), lines) << logged(*vm);

    // Rotation reaches the app, is not reported as a failure, and the pictures turn with the app's
    // interface.
    const size_t beforeRotate = vm->activity()->log().size();
    vm->screen()->onScreen = true;
    const auto dateBefore = vm->screen()->screenshotDate();
    vm->commands()->forward({{"op", "rotate"}, {"orientation", "landscapeLeft"}});
    EXPECT_TRUE(pumpUntil([&] { return vm->screen()->screenshotDate() != dateBefore; }, answerLimit)) << "the follow-up picture";
    EXPECT_EQ(vm->activity()->log().size(), beforeRotate) << logged(*vm);
    vm->screen()->onScreen = false;
    // Turned by the input bridge (landscapeLeft) or by the app's runtime (the interface's landscape
    // left shows on a device in landscapeRight): either way no longer upright.
    EXPECT_TRUE(pumpUntil([&] { return vm->screen()->deviceOrientation() != "portrait"; }, answerLimit));
    const QImage turned = freshShot(*vm);
    EXPECT_GT(turned.width(), turned.height()) << turned.width() << "x" << turned.height();

    // Cleaning: the state entries go, the line stays, and the next start builds afresh.
    const std::string stateDir = vm->session()->stateDir();
    ASSERT_TRUE(std::filesystem::exists(stateDir + "/build.log"));
    vm->cleanBuildFolder();
    ASSERT_TRUE(pumpUntil([&] { return !vm->cleaning; }, answerLimit));
    EXPECT_EQ(vm->activity()->log().rows().back().text, "Cleaned build folder; Start will do a full build");
    EXPECT_FALSE(std::filesystem::exists(stateDir + "/build.log"));
    EXPECT_FALSE(std::filesystem::exists(stateDir + "/DerivedData"));
    vm->start();
    ASSERT_TRUE(pumpUntil([&] { return vm->status()->state() == State::ready || vm->status()->state() == State::failed; }, startLimit));
    ASSERT_EQ(vm->status()->state(), State::ready) << logged(*vm);
    EXPECT_TRUE(Text::contains(logged(*vm), "build ok in")) << logged(*vm);
}
