// The sample app run through the project view model as the window runs it: the real engine, the
// stand-in simulator, the real compiler and runtime library, saves made the way an editor makes
// them. Every wait is bounded; nothing is timed.
#include "LiveRun.h"
#include "LiveProject.h"
#include "SimTestKit.h"
#include "control/SessionOperations.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Text.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

using namespace pevra;
using namespace pevra::projecttest;
using State = Session::State;

namespace {

// A bound on the wait for one saved edit to appear in the history, not an expected duration:
// pumpUntil() returns as soon as its condition holds.
const double reloadLimit = testkit::waitSeconds(240);

// Replaces each occurrence of the text in one atomic write, so the watching engine can't read a
// half-written file. The text must be there; if not, the assertion leaves just this function, and
// the caller fails at its next wait.
void edit(const std::string& path, const std::string& from, const std::string& to) {
    auto text = Files::read(path);
    ASSERT_TRUE(text && Text::contains(*text, from)) << from;
    Files::writeAtomically(path, Text::replacingAll(*text, from, to));
}

// Text for failure messages; an empty log gives an empty string, since back() on an empty list is
// undefined.
std::string lastLine(ProjectVM& vm) { return vm.activity()->log().rows().empty() ? "" : vm.activity()->log().rows().back().text.toStdString(); }

}  // namespace

// One model goes through the whole life of a session, so the steps depend on their order. Each
// edit looks for the title the one before it wrote, and the history is expected to hold 1, 2 and
// then 3 records.
TEST(ProjectLive, TheSampleAppPreparesRunsReloadsAndStops) {
    testkit::StandinHome home;
    testkit::DeviceSet devices;
    devices.add("iPhone 16");
    devices.add("iPad Air", "com.apple.CoreSimulator.SimDeviceType.iPad-Air-11-inch-M2");
    // Added so that the list of offered devices has something to leave out.
    devices.add("Apple TV", "com.apple.CoreSimulator.SimDeviceType.Apple-TV-4K-3rd-generation-4K");
    const std::string folder = home.home() + "/SampleTodos";
    std::filesystem::copy(testkit::sourceDir() + "/Examples/SampleTodos", folder, std::filesystem::copy_options::recursive);
    const std::string contentView = folder + "/SampleTodos/ContentView.swift";
    AppDefaults defaults(Defaults::standardDomain);
    ProjectVM::showToast() = [](Toast) {};

    SessionRegistry registry;
    // Has to come before the status request further down, which the registry answers through these
    // operations.
    SessionOperations::install(registry);
    auto vm = std::make_unique<ProjectVM>(folder, registry, std::make_shared<LiveFactory>(), &defaults);
    // A failing check part-way still ends the run, so no app or lock outlives the test.
    struct StopAtEnd {
        ProjectVM& vm;
        // Declared after vm and so destroyed before it, which keeps the reference valid. After a
        // normal run session() is already null and nothing is left to do.
        ~StopAtEnd() {
            if (!vm.session()) return;
            vm.stop(false);
            vm.stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120)));
        }
    } stopAtEnd{*vm};
    ASSERT_TRUE(pumpUntil([&] { return !vm->status()->preparing(); }, testkit::waitSeconds(120)));
    ASSERT_EQ(vm->status()->prepareError(), std::nullopt);
    EXPECT_EQ(vm->setup()->schemes(), std::vector<std::string>{"SampleTodos"});
    std::vector<std::string> offered;
    for (const auto& d : vm->setup()->devices()) offered.push_back(d.name);
    // The order of the devices is not part of the check, so the names are sorted before they are
    // compared.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"iPad Air", "iPhone 16"}));
    EXPECT_EQ(vm->setup()->scheme(), "SampleTodos");
    EXPECT_EQ(vm->setup()->deviceName(), "iPhone 16");

    // Start: building, launching, ready; two state lines; the session answers through the registry.
    std::vector<State> told;
    vm->onStateChange = [&](State s) { told.push_back(s); };
    vm->startWhenPrepared();
    // Failed ends the wait as well, so a broken start is reported at once with its error and log
    // instead of after the full limit.
    ASSERT_TRUE(pumpUntil([&] { return vm->status()->state() == State::ready || vm->status()->state() == State::failed; }, startLimit))
        << SessionTypes::rawValue(vm->status()->state());
    ASSERT_EQ(vm->status()->state(), State::ready) << vm->status()->lastError().value_or("") << "\n"
                                         << Text::joined([&] {
                                                std::vector<std::string> lines;
                                                for (const auto& e : vm->activity()->log().rows()) lines.push_back(e.text.toStdString());
                                                return lines;
                                            }(), "\n");
    std::vector<std::string> states;
    for (const auto& e : vm->activity()->log().rows())
        if (e.kind == LogEntry::Kind::state) states.push_back(e.text.toStdString());
    // Reaching ready changes the state but adds no state line, hence two lines for three states.
    EXPECT_EQ(states, (std::vector<std::string>{"building", "launching"}));
    EXPECT_EQ(told.back(), State::ready);
    EXPECT_EQ(vm->status()->bundleID(), "dev.pevra.examples.SampleTodos");
    EXPECT_NE(std::find(vm->status()->modules().begin(), vm->status()->modules().end(), "SampleTodos"), vm->status()->modules().end());
    auto status = registry.handle(JSONValue{{"op", "status"}, {"project", "SampleTodos"}, {"screenshot", false}});
    EXPECT_EQ(status.value("ok", false), true) << status.dump();

    // A body edit reloads hot.
    edit(contentView, ".navigationTitle(\"To-dos\")", ".navigationTitle(\"My to-dos\")");
    ASSERT_TRUE(pumpUntil([&] { return vm->activity()->history().size() >= 1; }, reloadLimit));
    {
        const auto& r = vm->activity()->history().rows().back();
        EXPECT_EQ(r.outcome, Session::ReloadRecord::Outcome::hot) << r.detail << "\n" << r.diagnostics.value_or("");
        const LogEntry* line = nullptr;
        // Searches by kind, since the hot line need not be the newest one in the log. With
        // several, the last is kept.
        for (const auto& e : vm->activity()->log().rows())
            if (e.kind == LogEntry::Kind::hot) line = &e;
        ASSERT_TRUE(line) << lastLine(*vm);
        EXPECT_TRUE(std::regex_match(line->text.toStdString(), std::regex("Hot reloaded ContentView\\.swift in [0-9]+ ms")))
            << line->text.toStdString();
        ASSERT_TRUE(line->detail);
        EXPECT_TRUE(line->detail->startsWith("replaced: ")) << line->detail->toStdString();
    }

    // A type error fails with the file and line; the next good save clears it.
    edit(contentView, ".navigationTitle(\"My to-dos\")", ".navigationTitle(\"My to-dos\" + 1)");
    // Failed reloads are recorded in the history too, so the count moves to 2 and can be waited
    // for like a successful one.
    ASSERT_TRUE(pumpUntil([&] { return vm->activity()->history().size() >= 2; }, reloadLimit));
    EXPECT_EQ(vm->activity()->history().rows().back().outcome, Session::ReloadRecord::Outcome::failed);
    EXPECT_EQ(vm->activity()->log().rows().back().kind, LogEntry::Kind::failed) << lastLine(*vm);
    ASSERT_TRUE(vm->activity()->reloadFailure());
    // Compares the end of the path, so the folder in front of the file name doesn't matter.
    EXPECT_TRUE(Text::endsWith(vm->activity()->reloadFailure()->issue.file.value_or(""), "ContentView.swift"))
        << vm->activity()->reloadFailure()->diagnostics;
    EXPECT_TRUE(vm->activity()->reloadFailure()->issue.line.has_value());
    edit(contentView, ".navigationTitle(\"My to-dos\" + 1)", ".navigationTitle(\"Our to-dos\")");
    ASSERT_TRUE(pumpUntil([&] { return vm->activity()->history().size() >= 3; }, reloadLimit));
    EXPECT_EQ(vm->activity()->history().rows().back().outcome, Session::ReloadRecord::Outcome::hot);
    EXPECT_FALSE(vm->activity()->reloadFailure());

    // Stop: stopped, out of the registry, the app ended, and no "stopped" line.
    const size_t lines = vm->activity()->log().size();
    // The model drops its session in stop(), so the engine has to be fetched now to be reachable
    // afterwards.
    auto engine = vm->session()->engine();
    // This test's own app only: other tests and benches run the same app under their own homes.
    auto ownApp = [&] {
        std::vector<std::string> mine;
        for (auto& line : testkit::processesMentioning("SampleTodos.app/SampleTodos"))
            if (line.find(home.home() + "/") != std::string::npos) mine.push_back(line);
        return mine;
    };
    // Shows that the search finds the app while it runs; without this, an empty result after the
    // stop would prove nothing.
    EXPECT_FALSE(ownApp().empty());
    vm->stop(false);
    EXPECT_EQ(vm->status()->state(), State::stopped);
    EXPECT_TRUE(registry.all().empty());
    ASSERT_EQ(vm->stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120))), std::future_status::ready);
    // The engine's stop has returned by now, but the process may take a little longer to leave the
    // process list, so that is polled separately.
    EXPECT_TRUE(testkit::eventually([&] { return ownApp().empty(); }, testkit::waitSeconds(60)))
        << Text::joined(ownApp(), "\n");
    pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(vm->activity()->log().size(), lines);
    // The test's pointer keeps the engine alive past the stop, so its event handler is removed
    // here while the model still exists.
    engine->setOnEvent(nullptr);
}
