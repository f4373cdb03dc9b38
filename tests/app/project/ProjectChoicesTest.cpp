// Per-checkout choices and the failure words, hints and prompts a failed run shows.
#include "ProjectFakes.h"
#include "platform/Defaults.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::projecttest;
using State = Session::State;

namespace {

// Neither fixture adds anything to ProjectFixture: model(), factory, home, defaults and inFile
// come from there, and the two names only group the tests.
class ProjectChoices : public ProjectFixture {};
class ProjectFailureWords : public ProjectFixture {};

// Writes count numbered errors, each followed by a note line that has no "error:" in it.
// errorLines(2) gives four lines, two of them errors, so a prompt that merely cut the text after
// thirty lines would show notes too.
std::string errorLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "/p/A.swift:" + std::to_string(i) + ":1: error: bad " + std::to_string(i) + "\nnote: context\n";
    return text;
}

}  // namespace

TEST_F(ProjectChoices, SchemeAndDeviceAreWrittenOnEveryAssignmentAndNotifyOnlyOnChange) {
    ProjectVM& vm = model();
    // Choices are stored under a prefix plus the full path of the checkout, and model() without an
    // argument stands for the App folder under home.
    const std::string key = "scheme:" + home.home() + "/App";
    QSignalSpy schemeSpy(vm.setup(), &ProjectSetup::schemeChanged);
    QSignalSpy deviceSpy(vm.setup(), &ProjectSetup::deviceNameChanged);
    vm.setup()->setScheme(vm.setup()->scheme());  // the same value: nobody told
    EXPECT_EQ(schemeSpy.count(), 0);
    // The file must hold the scheme even though no signal was sent: storing does not depend on the
    // value having changed.
    EXPECT_EQ(inFile(key), JSONValue("App"));
    vm.setup()->setScheme("Widgets");
    vm.setup()->setDeviceName("iPhone 15");
    // Repeats the device just set, so the count of 1 below covers two assignments and one change.
    vm.setup()->setDeviceName("iPhone 15");
    EXPECT_EQ(schemeSpy.count(), 1);
    EXPECT_EQ(deviceSpy.count(), 1);
    EXPECT_EQ(inFile(key), JSONValue("Widgets"));
    EXPECT_EQ(inFile("device:" + home.home() + "/App"), JSONValue("iPhone 15"));

    // A worktree of the same project keeps choices of its own.
    ProjectVM& worktree = model("App/.pevra/worktrees/task");
    // The worktree lies inside App, but its path differs and so does its key. It shows App while
    // the first model already has Widgets.
    EXPECT_EQ(worktree.setup()->scheme(), "App");
    EXPECT_EQ(vm.setup()->scheme(), "Widgets");
    // Stored values of the wrong type read as unset.
    defaults.set("scheme:" + home.home() + "/Odd", 42);
    // Both values are stored before the model is made, because it is the new model that has to
    // read them. Neither may be turned into text such as "42" or "true".
    defaults.set("device:" + home.home() + "/Odd", true);
    factory->xcode = std::nullopt;  // keeps the preparation from choosing for it
    ProjectVM& odd = model("Odd");
    EXPECT_EQ(odd.setup()->scheme(), "");
    EXPECT_EQ(odd.setup()->deviceName(), "");
}

TEST_F(ProjectChoices, SwitchesReachTheRunningSessionAndSchemeAndDeviceWaitForTheNextStart) {
    ProjectVM& vm = model();
    vm.start();
    auto port = factory->port(0);
    vm.setup()->setScheme("Widgets");
    vm.setup()->setDeviceName("iPhone 15");
    // The session keeps the scheme and device it was started with; the two choices made since then
    // are absent from its config.
    EXPECT_EQ(port->config().scheme, "App");
    EXPECT_EQ(port->config().device, "iPhone 16");
    vm.setup()->setAutoRebuild(true);
    vm.setup()->setAutoReload(false);
    vm.setup()->setReturnToScreen(true);
    // The switches show up in the config of the same port, with no second start in between.
    EXPECT_TRUE(port->config().autoRebuild);
    EXPECT_FALSE(port->config().autoReload);
    EXPECT_TRUE(port->config().returnToScreen);
    // Only "Always Return to the Screen" is stored, app-wide: new models read it, old ones keep theirs.
    EXPECT_EQ(inFile("rebuild.returnToScreen"), JSONValue(true));
    // Later is a different checkout, so finding the return switch on shows that its key carries no
    // path. The other two come back as off and on, the opposite of what the first model was given.
    ProjectVM& later = model("Later");
    EXPECT_TRUE(later.setup()->returnToScreen());
    EXPECT_FALSE(later.setup()->autoRebuild());
    EXPECT_TRUE(later.setup()->autoReload());
    later.setup()->setReturnToScreen(false);
    EXPECT_TRUE(vm.setup()->returnToScreen());
}

TEST_F(ProjectFailureWords, WordsHintsAndPromptFollowTheLastErrors) {
    ProjectVM& vm = model();
    // An error with file, line and column. In the table it is followed by text about a missing
    // scheme, and the located error must win, leaving buildHint empty.
    const std::string located = "/p/A.swift:12:5: error: cannot find 'x' in scope";
    const struct {
        const char* name;
        std::optional<std::string> lastError, prepareError;
        // True demands that failureWords gives something. False demands nothing extra; it does not
        // mean the words must be absent.
        bool words;
        std::optional<std::string> buildHint, prepareHint;
    } cases[] = {
        {"nothing failed", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt},
        {"a compile error has no build hint", located + "\nxcodebuild: error: The project does not contain a scheme named X",
         std::nullopt, false, std::nullopt, std::nullopt},
        {"a missing scheme, any case", "xcodebuild: error: The project 'A' DOES NOT CONTAIN A SCHEME named 'X'.", std::nullopt,
         true, "This scheme doesn't build an app. Pick the app's scheme.", std::nullopt},
        {"not configured for running", "Scheme Tests is not currently configured for the run action.", std::nullopt, true,
         "This scheme doesn't build an app. Pick the app's scheme.", std::nullopt},
        {"licence before xcode-select", std::nullopt, "You have not agreed to the Xcode license; xcode-select says", false,
         std::nullopt, "Open Xcode once and accept its licence, then try again."},
        {"command line tools", std::nullopt, "tool 'xcodebuild' requires Xcode, but active developer directory is CommandLineTools",
         true, std::nullopt,
         "Xcode's command line tools point at the wrong place. Choose an Xcode in Settings, or run xcode-select in Terminal."},
        {"no project", std::nullopt, "no .xcodeproj or .xcworkspace in /p", false, std::nullopt,
         "Open the folder that holds the .xcodeproj or .xcworkspace."},
        {"packages", std::nullopt, "xcodebuild -list timed out after 60 s", false, std::nullopt,
         "Xcode is still resolving packages. Try again in a moment."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One model serves all rows, so both errors are set each time, even to none; otherwise a
        // row would inherit the error of the one before.
        ProjectVMAccess::setLastError(vm, c.lastError);
        ProjectVMAccess::setPrepareError(vm, c.prepareError);
        const auto text = c.lastError ? c.lastError : c.prepareError;
        EXPECT_EQ(vm.status()->failureWords(), text ? StartFailure::words(*text) : std::nullopt);
        // The comparison above also holds when both sides are empty, so these rows insist on real
        // words.
        if (c.words) {
            EXPECT_TRUE(vm.status()->failureWords()) << *text;
        }
        // buildHint follows the last error and prepareHint the preparation error. The hints are
        // compared exactly, so a row without one requires that none is given.
        EXPECT_EQ(vm.status()->buildHint(), c.buildHint);
        EXPECT_EQ(vm.status()->prepareHint(), c.prepareHint);
    }
    // With both set, the start failure is the one worded.
    ProjectVMAccess::setLastError(vm, "Scheme Tests is not currently configured for the run action.");
    ProjectVMAccess::setPrepareError(vm, "no .xcodeproj or .xcworkspace in /p");
    EXPECT_EQ(vm.status()->failureWords(), StartFailure::words(*vm.status()->lastError()));
}

TEST_F(ProjectFailureWords, TheFixPromptQuotesTheFirstThirtyErrorLines) {
    ProjectVM& vm = model();
    auto prompt = [&](std::optional<std::string> error) {
        ProjectVMAccess::setLastError(vm, std::move(error));
        return vm.status()->fixPrompt();
    };
    // Without an error there is no prompt at all, rather than one with an empty quote.
    EXPECT_EQ(prompt(std::nullopt), std::nullopt);

    // 45 errors make 90 lines. The prompt keeps errors 1 to 30 and drops the notes among them as
    // well as errors 31 to 45.
    auto many = prompt(errorLines(45));
    ASSERT_TRUE(many);
    std::string body;
    for (int i = 1; i <= 30; ++i) body += "/p/A.swift:" + std::to_string(i) + ":1: error: bad " + std::to_string(i) + "\n";
    // The headline takes the first error without its column: "/p/A.swift:1:1: error: bad 1"
    // becomes "/p/A.swift:1: bad 1". Since body ends in a line break, the closing fence follows it
    // directly.
    EXPECT_EQ(*many, "The build failed: /p/A.swift:1: bad 1\n\n```\n" + body + "```\nFix it so the app builds.");

    const struct {
        const char* name;
        std::string error;
        std::string first;
    } headlines[] = {
        {"file, line and column", "/p/Sources/Model.swift:12:5: error: missing return", "The build failed: /p/Sources/Model.swift:12: missing return"},
        {"no compiler error", "** BUILD FAILED **", "The build failed: The build failed."},
        {"a message alone", "error: unable to resolve product type", "The build failed: unable to resolve product type"},
    };
    for (const auto& h : headlines) {
        SCOPED_TRACE(h.name);
        auto p = prompt(h.error);
        ASSERT_TRUE(p);
        // Only the text before the first line break is compared, which leaves the quoted errors
        // out of this check.
        EXPECT_EQ(p->substr(0, p->find('\n')), h.first);
    }

    // No line with "error:": the first 3000 characters stand in.
    const std::string noise(5000, 'z');
    auto plain = prompt(noise);
    ASSERT_TRUE(plain);
    // The noise has no line break of its own, so here one is expected before the closing fence.
    EXPECT_EQ(*plain, "The build failed: The build failed.\n\n```\n" + noise.substr(0, 3000) + "\n```\nFix it so the app builds.");
}

TEST_F(ProjectFailureWords, SettleAppliesHeldSavesAndRebuildsOnlyWhenAsked) {
    ProjectVM& vm = model();
    vm.activity()->settle(true);  // no session: nothing to do

    std::vector<std::pair<bool, std::optional<bool>>> applied;
    factory->onStart = nullptr;
    vm.start();
    auto port = factory->port(0);
    auto engine = port->engine();
    // Records each apply as a pair of its two arguments, so the rows can check both whether settle
    // applied and what it passed.
    engine->hooks.applyHeld = [&](bool rebuild, std::optional<bool> back) { applied.emplace_back(rebuild, back); };

    Session::PendingRebuild waiting;
    waiting.byFile["/p/A.swift"] = {"a stored property was added"};
    // The rows follow one rule: settle applies when saves are held, or when a rebuild is waiting
    // and was asked for. It passes on the rebuild flag it was given. Asking with nothing held or
    // waiting does nothing.
    const struct {
        const char* name;
        bool held, pending, rebuild;
        std::optional<bool> appliedWith;  // none: no apply
    } cases[] = {
        {"a waiting rebuild, not asked", false, true, false, std::nullopt},
        {"a waiting rebuild, asked", false, true, true, true},
        {"held saves, no rebuild", true, false, false, false},
        {"held saves, rebuild", true, true, true, true},
        {"nothing held or waiting", false, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Engine and list are shared by all rows, so the list is emptied first and a size of 1 can
        // only mean this row's apply.
        applied.clear();
        ProjectVMAccess::setHeld(vm, c.held ? std::optional(Session::Held{}) : std::nullopt);
        ProjectVMAccess::setPending(vm, c.pending ? std::optional(waiting) : std::nullopt);
        vm.activity()->settle(c.rebuild);
        // The wait has to come before the checks: a row that expects no apply would otherwise pass
        // simply because the engine had not got to it yet.
        engine->waitForHandled(testkit::waitSeconds(20));
        if (c.appliedWith) {
            // Stops the test here if the list is empty, since the next lines read its first entry.
            ASSERT_EQ(applied.size(), 1u);
            EXPECT_EQ(applied[0].first, *c.appliedWith);
            // settle leaves the second argument unset in every row that applies.
            EXPECT_EQ(applied[0].second, std::nullopt);
        } else {
            EXPECT_TRUE(applied.empty());
        }
    }
}

TEST_F(ProjectFailureWords, TheSpeedUpBriefComesFromTheBuildReport) {
    const struct {
        const char* name;
        JSONValue report;
        // A brief is either a pair of module and prompt or nothing. Both must be there, and a
        // prompt that is a number gives no brief rather than half of one.
        RunActivity::SpeedUp brief;
    } cases[] = {
        {"a suggestion", {{"speedUp", {{"module", "Feed"}, {"prompt", "Split Feed"}}}, {"rebuilds", 3}}, std::pair{std::string("Feed"), std::string("Split Feed")}},
        {"none", {{"rebuilds", 3}}, std::nullopt},
        {"not an object", {{"speedUp", "Feed"}}, std::nullopt},
        {"a prompt that is no text", {{"speedUp", {{"module", "Feed"}, {"prompt", 7}}}}, std::nullopt},
        {"no module", {{"speedUp", {{"prompt", "Split Feed"}}}}, std::nullopt},
        {"no report", JSONValue(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunActivity::speedUpFrom(c.report), c.brief);
    }

    ProjectVM& vm = model();
    // An optional around an optional: the outer one tells whether the callback ran, the inner one
    // whether there was a brief. An answer of "no brief" therefore still fills the outer one.
    std::optional<RunActivity::SpeedUp> got;
    vm.activity()->speedUpBrief([&](RunActivity::SpeedUp b) { got = b; });
    ASSERT_TRUE(got);  // no session: answered at once
    EXPECT_EQ(*got, std::nullopt);
    vm.start();
    factory->port(0)->report = cases[0].report;
    // Empties the earlier answer; with it left in place, the wait below would end at once and
    // compare the old result.
    got.reset();
    vm.activity()->speedUpBrief([&](RunActivity::SpeedUp b) { got = b; });
    // With a session running the answer may arrive after speedUpBrief has returned, so the test
    // pumps until the callback has filled got.
    ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, cases[0].brief);
}
