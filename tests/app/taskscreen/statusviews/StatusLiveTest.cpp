// The steps and the tray on a live run of the sample app: the real engine, the stand-in simulator,
// the real compiler and runtime library. An agent's edit reads as a hot reload with its time; a
// type error shows in the tray, its fix request names the place, and the good save clears it.
#include "shell/AppDefaults.h"
#include "LiveFactory.h"
#include "SimTestKit.h"
#include "taskscreen/StepsVM.h"
#include "StoreTestKit.h"
#include "taskscreen/TrayVM.h"
#include "control/SessionOperations.h"
#include "platform/Defaults.h"
#include "support/Text.h"

#include <filesystem>

using namespace pevra;
using State = Session::State;
using tasktest::pump;

namespace {

using apptest::LiveFactory;

void edit(const std::string& path, const std::string& from, const std::string& to) {
    auto text = Files::read(path);
    ASSERT_TRUE(text && Text::contains(*text, from)) << from;
    Files::writeAtomically(path, Text::replacingAll(*text, from, to));
}

ToolStep editStep(const std::string& path) {
    ToolStep s;
    s.id = "EDIT";
    s.toolName = "Edit";
    s.toolInput = JSONValue{{"file_path", path}}.dump();
    s.toolResult = "The file has been updated.";
    s.started = std::chrono::system_clock::now();
    return s;
}

}  // namespace

TEST(StatusLive, AHotEditReadsAsHotAndATypeErrorShowsInTheTray) {
    testkit::StandinHome home;
    testkit::DeviceSet devices;
    devices.add("iPhone 16");
    const std::string folder = home.home() + "/SampleTodos";
    std::filesystem::copy(testkit::sourceDir() + "/Examples/SampleTodos", folder, std::filesystem::copy_options::recursive);
    const std::string contentView = folder + "/SampleTodos/ContentView.swift";
    AppDefaults defaults(Defaults::standardDomain);
    ProjectVM::showToast() = [](Toast) {};

    SessionRegistry registry;
    SessionOperations::install(registry);
    auto vm = std::make_unique<ProjectVM>(folder, registry, std::make_shared<LiveFactory>(), &defaults);
    struct StopAtEnd {
        ProjectVM& vm;
        ~StopAtEnd() {
            if (!vm.session()) return;
            vm.stop(false);
            vm.stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120)));
        }
    } stopAtEnd{*vm};
    ASSERT_TRUE(pump([&] { return !vm->status()->preparing(); }, testkit::waitSeconds(120)));
    ASSERT_EQ(vm->status()->prepareError(), std::nullopt);
    vm->startWhenPrepared();
    ASSERT_TRUE(pump([&] { return vm->status()->state() == State::ready || vm->status()->state() == State::failed; }, testkit::waitSeconds(420)))
        << SessionTypes::rawValue(vm->status()->state());
    ASSERT_EQ(vm->status()->state(), State::ready) << vm->status()->lastError().value_or("");

    StepsVM steps;
    steps.setRunner(vm.get());
    TrayVM tray;
    tray.bind(vm.get());
    std::vector<std::pair<std::string, std::string>> sent;
    tray.actions().send = [&](const std::string& text, const std::string& shown) { sent.emplace_back(text, shown); };

    // The agent's edit and its wait, as the conversation hands them over.
    auto step = editStep(contentView);
    edit(contentView, ".navigationTitle(\"To-dos\")", ".navigationTitle(\"My to-dos\")");
    steps.setSteps({step});
    ASSERT_TRUE(pump([&] { return vm->activity()->history().size() >= 1; }, testkit::waitSeconds(240)));
    ASSERT_EQ(vm->activity()->history().rows().back().outcome, Session::ReloadRecord::Outcome::hot) << vm->activity()->history().rows().back().detail;
    // The steps hear of the record a moment after the history has it (queued across threads).
    pump([&] { return steps.chipText().startsWith("hot"); }, testkit::waitSeconds(30));
    EXPECT_EQ(steps.line().toStdString(), "Edited ContentView.swift");
    EXPECT_TRUE(steps.chipText().startsWith("hot \u00B7 ")) << steps.chipText().toStdString();
    EXPECT_TRUE(steps.chipText().endsWith(" ms")) << steps.chipText().toStdString();
    EXPECT_EQ(steps.chipTint(), "working");
    EXPECT_EQ(tray.key(), "");

    // A type error: the tray names the file and line; "Fix with Claude" sends the place and the log.
    edit(contentView, ".navigationTitle(\"My to-dos\")", ".navigationTitle(\"My to-dos\" + 1)");
    ASSERT_TRUE(pump([&] { return vm->activity()->history().size() >= 2 && tray.key() == "failed"; }, testkit::waitSeconds(240)));
    const auto line = vm->activity()->reloadFailure()->issue.line;
    ASSERT_TRUE(line);
    const std::string place = "ContentView.swift:" + std::to_string(*line);
    EXPECT_EQ(tray.headline().toStdString(), "Didn't reload \u00B7 " + place);
    EXPECT_EQ(tray.openLabel(), "Open");
    tray.setBusy(true);  // the agent's turn: the failure waits
    EXPECT_EQ(tray.key(), "");
    tray.setBusy(false);
    tray.fix();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, "Fix: " + place);
    EXPECT_TRUE(Text::startsWith(sent[0].first, "My last edit didn't compile, so it didn't reload: " + contentView + ":" + std::to_string(*line) + ": "))
        << sent[0].first;
    EXPECT_TRUE(Text::endsWith(sent[0].first, "\n```\nFix it."));

    // The fix reloads and the tray goes.
    edit(contentView, ".navigationTitle(\"My to-dos\" + 1)", ".navigationTitle(\"Our to-dos\")");
    ASSERT_TRUE(pump([&] { return vm->activity()->history().size() >= 3; }, testkit::waitSeconds(240)));
    EXPECT_EQ(vm->activity()->history().rows().back().outcome, Session::ReloadRecord::Outcome::hot);
    ASSERT_TRUE(pump([&] { return tray.key() == ""; }));
}
