// The phone column's menu and tool row on the sample app as a person uses them: the real engine,
// control dispatcher, stand-in simulator and runtime library. Each menu entry must reach the
// device; the device's own settings file shows it. Every wait is bounded; nothing is timed.
#include "simscreen/phone/DeviceMenuModel.h"
#include "simscreen/phone/PhoneCardModel.h"
#include "LiveProject.h"
#include "SimTestKit.h"
#include "simscreen/phone/SimulatorBarModel.h"
#include "control/SessionOperations.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Text.h"

#include <QDir>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::projecttest;
using State = Session::State;

namespace {

JSONValue deviceSettings(const std::string& udid) {
    std::ifstream in(Paths::simulatorDevices() + "/" + udid + "/data/settings.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = JSONValue::parse(text.str(), nullptr, false);
    return parsed.is_discarded() ? JSONValue::object() : parsed;
}

/// The value at a path of keys, or null.
JSONValue at(const JSONValue& v, std::initializer_list<const char*> keys) {
    const JSONValue* cur = &v;
    for (const char* k : keys) {
        if (!cur->is_object() || !cur->contains(k)) return nullptr;
        cur = &(*cur)[k];
    }
    return *cur;
}

}  // namespace

TEST(PhoneLive, TheMenuAndToolRowReachTheRunningApp) {
    testkit::StandinHome home;
    testkit::DeviceSet devices;
    devices.add("iPhone 16");
    const std::string folder = home.home() + "/SampleTodos";
    std::filesystem::copy(testkit::sourceDir() + "/Examples/SampleTodos", folder, std::filesystem::copy_options::recursive);
    AppDefaults defaults(Defaults::standardDomain);
    std::vector<Toast> toasts;
    ProjectVM::showToast() = [&](Toast t) { toasts.push_back(std::move(t)); };

    SessionRegistry registry;
    SessionOperations::install(registry);
    auto vm = std::make_unique<ProjectVM>(folder, registry, std::make_shared<LiveFactory>(), &defaults);
    struct StopAtEnd {
        ProjectVM& vm;
        ~StopAtEnd() {
            if (vm.session()) vm.stop(false);
            vm.stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120)));
            GlobalPool::waitIdle(testkit::waitSeconds(30));
            ProjectVM::showToast() = [](Toast) {};
        }
    } stopAtEnd{*vm};
    ASSERT_TRUE(pumpUntil([&] { return !vm->status()->preparing(); }, testkit::waitSeconds(120)));
    vm->startWhenPrepared();
    ASSERT_TRUE(pumpUntil([&] { return vm->status()->state() == State::ready || vm->status()->state() == State::failed; }, startLimit));
    ASSERT_EQ(vm->status()->state(), State::ready) << logged(*vm);
    ASSERT_TRUE(vm->session()->device());
    const std::string udid = vm->session()->device()->udid;

    DeviceMenuModel menu;
    menu.setRunner(vm.get());
    const QString sep = QString::fromUtf8(" \u203A ");
    const auto choose = [&](QStringList path) {
        const size_t warnings = vm->activity()->log().size();
        EXPECT_TRUE(menu.trigger(path.join(sep))) << path.join(sep).toStdString();
        // Each request is answered before the next goes, as a person's clicks would be.
        pumpUntil([] { return false; }, 1.0);
        GlobalPool::waitIdle(answerLimit);
        pumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(vm->activity()->log().size(), warnings) << path.join(sep).toStdString() << "\n" << logged(*vm);
    };
    choose({"Dark mode"});
    choose({"Text size", "Extra Large"});
    choose({"Increase contrast"});
    choose({"Location", "Tokyo"});
    choose({"Permissions", "Notifications", "Grant"});
    choose({"Send test push notification"});
    choose({"Clean status bar (9:41)"});
    EXPECT_EQ(at(deviceSettings(udid), {"statusBar", "time"}), JSONValue("9:41")) << deviceSettings(udid).dump();
    choose({"Clean status bar (9:41)"});
    choose({"Face ID", "Enrolled"});

    const JSONValue s = deviceSettings(udid);
    EXPECT_EQ(at(s, {"ui", "appearance"}), JSONValue("dark")) << s.dump(2);
    EXPECT_EQ(at(s, {"ui", "content_size"}), JSONValue("extra-large"));
    EXPECT_EQ(at(s, {"ui", "increase_contrast"}), JSONValue("enabled"));
    EXPECT_EQ(at(s, {"location", "latitude"}), JSONValue(35.6762));
    EXPECT_EQ(at(s, {"location", "longitude"}), JSONValue(139.6503));
    EXPECT_TRUE(at(s, {"pushes"}).is_array() && !at(s, {"pushes"}).empty());
    EXPECT_TRUE(at(s, {"statusBar"}).is_null() || at(s, {"statusBar"}).empty());
    EXPECT_EQ(at(s, {"notifyState", "com.apple.BiometricKit_Sim.pearl.enrollment"}), JSONValue("1"));
    EXPECT_TRUE(menu.faceEnrolled());
    EXPECT_TRUE(menu.contrast());

    // The tool row: a screenshot on the desktop, the phone turned.
    SimulatorBarModel bar;
    bar.setRunner(vm.get());
    const QString desktop = bar.desktop();
    bar.snapshot();
    ASSERT_TRUE(pumpUntil([&] { return !toasts.empty(); }, answerLimit));
    EXPECT_EQ(toasts.back().title, "Screenshot saved");
    EXPECT_FALSE(QDir(desktop).entryList({"Pevra *.png"}).isEmpty()) << desktop.toStdString();
    bar.rotate();
    EXPECT_TRUE(pumpUntil([&] { return vm->screen()->deviceOrientation() != "portrait"; }, answerLimit)) << logged(*vm);

    // Stop and start from the menu; the card says "Stopped" between.
    PhoneCardModel card;
    card.setDefaults(&defaults);
    card.setRunner(vm.get());
    ASSERT_TRUE(menu.paths().contains("Stop session"));
    menu.trigger("Stop session");
    ASSERT_TRUE(pumpUntil([&] { return !vm->status()->isRunning(); }, answerLimit));
    EXPECT_EQ(card.face(), "notRunning");
    EXPECT_EQ(card.title(), "Stopped");
    ASSERT_TRUE(menu.paths().contains("Start session"));
    menu.trigger("Start session");
    ASSERT_TRUE(pumpUntil([&] { return vm->status()->state() == State::ready || vm->status()->state() == State::failed; }, startLimit));
    EXPECT_EQ(vm->status()->state(), State::ready) << logged(*vm);
    // The simulator's own app through the `open` tool, as the engine opens it.
    ASSERT_TRUE(pumpUntil([&] { return menu.paths().contains("Open Simulator app"); }, answerLimit));
    menu.trigger("Open Simulator app");
    const std::string openLog = home.home() + "/Library/Logs/Pevra-standin/open.log";
    EXPECT_TRUE(pumpUntil([&] { return Text::contains(Files::read(openLog).value_or(""), "Simulator.app"); }, answerLimit))
        << Files::read(openLog).value_or("(no log)");
    // A type error saved before a start: the card's Failed face offers the agent's fix, and
    // "Fix with Claude" hands the agent the model's fix prompt.
    // A start after a clean builds afresh (a changed file alone would launch the kept build).
    vm->cleanBuildFolder();
    ASSERT_TRUE(pumpUntil([&] { return !vm->cleaning; }, answerLimit));
    {
        const std::string path = folder + "/SampleTodos/TodoItem.swift";
        std::string text = Files::read(path).value_or("");
        ASSERT_FALSE(text.empty());
        Files::writeAtomically(path, text + "\nlet brokenOnPurpose: Int = \"not a number\"\n");
    }
    std::vector<std::pair<std::string, std::string>> fixes;
    PhoneCardModel::TaskSide side;
    side.chatBusy = [] { return false; };
    side.send = [&](const std::string& text, const std::string& shown) { fixes.emplace_back(text, shown); };
    side.start = [&] { vm->startWhenPrepared(); };
    card.setTaskSide(side);
    card.run();
    ASSERT_TRUE(pumpUntil([&] { return vm->status()->state() == State::failed || vm->status()->state() == State::ready; }, startLimit));
    ASSERT_EQ(vm->status()->state(), State::failed) << logged(*vm);
    EXPECT_EQ(card.face(), "failed");
    // The build's error text reaches the model just after its failed state.
    pumpUntil([&] { return !card.issueLocation().isEmpty(); }, answerLimit);
    EXPECT_TRUE(card.issueLocation().startsWith("TodoItem.swift"))
        << card.issueLocation().toStdString() << "\n" << card.detail().toStdString() << "\n" << logged(*vm);
    ASSERT_TRUE(card.showFix()) << card.detail().toStdString();
    card.fix();
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].first, vm->status()->fixPrompt().value_or("?"));
    EXPECT_EQ(fixes[0].second, "Fix the build: " + card.issueLocation().toStdString());

    // Remove what the test put on the person's desktop.
    for (const auto& f : QDir(desktop).entryList({"Pevra *.png"})) QFile::remove(desktop + "/" + f);
}
