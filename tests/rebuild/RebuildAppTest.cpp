// A rebuild the way a person meets one: the UIKit fixture running in a session on a stand-in
// simulator with the real runtime library, a change no live reload can carry (a new stored
// property), the rebuild asked for with the return to the screen, and the new app process drawing
// the change. Then a compile error that leaves the app be, a project file change that needs
// xcodebuild, and a relaunch.
#include <gtest/gtest.h>

#include <filesystem>

#include "../simulator/SimTestKit.h"
#include "../session/TestSession.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "TestKit.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return Text::startsWith(l, prefix); });
}

std::vector<std::string> stepNames(const Session::ReloadRecord& r) {
    std::vector<std::string> out;
    for (const auto& s : r.steps) out.push_back(s.name);
    return out;
}

// Generous bounds for a loaded two-core machine; nothing here is a speed check.
constexpr double rebuildLimit = 600;
constexpr double commandLimit = 30;

}  // namespace

TEST(RebuildApp, ANewStoredPropertyIsRebuiltDirectlyAndTheAppComesBackToItsScreen) {
    LocaleTime::setDefaults("en_US", "UTC");
    StandinHome home;
    DeviceSet devices;
    devices.add("iPhone 16");
    const std::string folder = home.home() + "/UIKitCatalog";
    std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/UIKitCatalog", folder,
                          std::filesystem::copy_options::recursive);
    Session::Config config(folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY));
    config.autoReload = false;  // the saves below are for the rebuilds the test asks for, not for hot reload
    auto s = Session::create(config);
    EventLines events;
    events.attach(*s);
    s->start();
    ASSERT_EQ(s->state(), Session::State::ready);

    ASSERT_EQ(s->runtimeCommand({{"cmd", "tap"}, {"identifier", "tab.controls"}, {"tree", false}}, commandLimit)["ok"],
              true);
    const std::string source = folder + "/UIKitCatalog/ControlsViewController.swift";
    auto text = Files::read(source).value_or("");
    ASSERT_TRUE(Text::contains(text, "Tapped 0 times"));
    text = Text::replacingAll(text, "private var count = 0", "private var count = 0\n    private var history: [Int] = []");
    text = Text::replacingAll(text, "Tapped 0 times", "Not tapped yet");
    Files::writeAtomically(source, text);
    const int32_t before = s->launcher().helloPid.load();
    events.take();

    s->rebuildAndRelaunch(true);
    s->waitForQuiet(rebuildLimit);
    ASSERT_FALSE(s->changesInFlight());
    auto history = s->history();
    ASSERT_FALSE(history.empty());
    const auto record = history.back();
    auto lines = events.take();
    EXPECT_EQ(record.outcome, Session::ReloadRecord::Outcome::rebuilt) << record.detail << "\n" << Text::joined(lines, "\n");
    // The tab tapped before the rebuild is the one step of the way back.
    EXPECT_TRUE(Text::startsWith(record.detail,
                                 "rebuilt directly and relaunched (requested); back on the screen it was on (1 step)"))
        << record.detail;
    auto steps = stepNames(record);
    EXPECT_TRUE(has(steps, "compile UIKitCatalog")) << Text::joined(steps, ", ");
    EXPECT_TRUE(has(steps, "link UIKitCatalog")) << Text::joined(steps, ", ");
    EXPECT_FALSE(has(steps, "xcodebuild"));
    EXPECT_TRUE(has(lines, "info rebuilding: requested"));
    EXPECT_TRUE(has(lines, "info rebuilding directly: UIKitCatalog")) << Text::joined(lines, "\n");
    EXPECT_TRUE(hasPrefix(lines, "info rebuild steps: ")) << Text::joined(lines, "\n");
    EXPECT_TRUE(hasPrefix(lines, "info direct rebuild ok in ")) << Text::joined(lines, "\n");
    EXPECT_EQ(s->state(), Session::State::ready);

    // A new process drawing the new title.
    EXPECT_NE(s->launcher().helloPid.load(), before);
    ASSERT_EQ(s->runtimeCommand({{"cmd", "tap"}, {"identifier", "tab.controls"}, {"tree", false}}, commandLimit)["ok"],
              true);
    auto tree = s->runtimeCommand({{"cmd", "describe"}}, commandLimit);
    const std::string drawn = tree.value("tree", "");
    EXPECT_TRUE(Text::contains(drawn, "Not tapped yet")) << drawn;
    EXPECT_TRUE(Text::contains(drawn, "controls.counter")) << drawn;

    // A compile error: one "build failed", the error lines, no xcodebuild, the app left running.
    const int32_t running = s->launcher().helloPid.load();
    Files::writeAtomically(source, Text::replacingAll(text, "Not tapped yet\"", "Not tapped yet\" + undefinedName"));
    s->rebuildAndRelaunch(false);
    s->waitForQuiet(rebuildLimit);
    history = s->history();
    const auto failed = history.back();
    lines = events.take();
    EXPECT_EQ(failed.outcome, Session::ReloadRecord::Outcome::failed);
    EXPECT_EQ(failed.detail, "rebuild failed");
    EXPECT_TRUE(failed.diagnostics && Text::contains(*failed.diagnostics, "error:"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "error build failed"), 1) << Text::joined(lines, "\n");
    EXPECT_TRUE(hasPrefix(lines, "error ") && !has(stepNames(failed), "xcodebuild")) << Text::joined(lines, "\n");
    EXPECT_EQ(s->state(), Session::State::ready);
    EXPECT_EQ(s->launcher().helloPid.load(), running);

    // A project file change waits as a pending rebuild: no direct rebuild, xcodebuild instead.
    Files::writeAtomically(source, text);
    const std::string project = folder + "/UIKitCatalog.xcodeproj/project.pbxproj";
    Files::writeAtomically(project, Files::read(project).value_or("") + "\n");
    Session::PendingRebuild pending;
    pending.byFile[project] = {"project.pbxproj: the project changed"};
    s->setPendingRebuild(pending);
    s->rebuildAndRelaunch(false);
    s->waitForQuiet(rebuildLimit);
    const auto full = s->history().back();
    lines = events.take();
    EXPECT_EQ(full.outcome, Session::ReloadRecord::Outcome::rebuilt) << Text::joined(lines, "\n");
    EXPECT_TRUE(Text::startsWith(full.detail, "rebuilt and relaunched (project.pbxproj: the project changed)"))
        << full.detail;
    EXPECT_TRUE(has(lines, "info direct rebuild skipped: a non-Swift file changed")) << Text::joined(lines, "\n");
    EXPECT_TRUE(has(stepNames(full), "xcodebuild"));
    EXPECT_FALSE(s->pendingRebuild());

    // A relaunch without the return: no screen text.
    auto [ok, detail] = s->relaunchNow(false);
    EXPECT_TRUE(ok) << detail;
    EXPECT_TRUE(Text::startsWith(detail, "relaunched in ")) << detail;
    EXPECT_FALSE(Text::contains(detail, "first screen")) << detail;
    // With the return wanted, the runtime's empty journal means the first screen.
    auto [again, said] = s->relaunchNow(true);
    EXPECT_TRUE(again) << said;
    EXPECT_TRUE(Text::endsWith(said, "; it was on its first screen")) << said;
    EXPECT_EQ(s->state(), Session::State::ready);

    s->setOnEvent(nullptr);
    s->stop(false);
}
