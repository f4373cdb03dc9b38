/*
 * Walks the onboarding flow's view model through its three steps (welcome, setup, project) against
 * a fake engine, without a real Xcode, agent program or sample. A test sets the engine's answers,
 * shows the flow, acts as the user would and pumps events until the background answer has arrived.
 * Gates hold an answer back where the state during the wait matters, such as a second press or a
 * newer check run. The harness records dismissals, opened folders and toasts, the flow's effects
 * on the rest of the app.
 */
#include "OnboardingKit.h"
#include "../RecordingOpener.h"
#include "shell/Links.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::onboardingtest;

namespace {

// The build number is the same for each Xcode made here; the title check for an unreadable version
// relies on it.
DevEnvironment::Xcode xcode(const std::string& path, const std::string& version) { return {path, version, "16C5032a"}; }

}  // namespace

TEST(OnboardingFlow, ContinueWaitsForXcodeAndBuildToolsOnlyOnTheSetupStep) {
    struct Case {
        bool xcode, tools, sim, runtime;
        bool enabled;
        const char* hint;
    };
    // A failing Xcode row or a failing build tools row is enough to block, and both give the same
    // hint.
    const Case cases[] = {
        {true, true, true, true, true, ""},
        {true, true, false, false, true, ""},  // the simulator and runtime never block
        {false, true, true, true, false, "Pevra needs a working Xcode first (see above)."},
        {true, false, true, true, false, "Pevra needs a working Xcode first (see above)."},
    };
    for (const auto& c : cases) {
        FlowHarness h;
        // `c` is copied because the function is stored in the engine state, which pool calls share
        // and may use after this turn of the loop.
        h.engine->checks = [c](int) { return checkRows(c.xcode, c.tools, c.sim, c.runtime); };
        auto vm = h.shown();
        EXPECT_TRUE(vm->continueEnabled()) << "the welcome step never waits";
        EXPECT_EQ(vm->hint(), "");
        vm->forward();
        ASSERT_EQ(vm->step(), 1);
        EXPECT_EQ(vm->continueEnabled(), c.enabled);
        EXPECT_EQ(vm->hint().toStdString(), c.hint);
        // Called even when Continue is disabled: `forward` itself must refuse, so the step stays 1
        // in the blocked cases.
        vm->forward();
        EXPECT_EQ(vm->step(), c.enabled ? 2 : 1);
    }
    // While a run is under way Continue waits, with its own hint.
    FlowHarness h;
    // The run made by `shown` is number 1 and passes at once. The one started by hand below is
    // number 2 and stays at the gate, which keeps `checking` true for as long as the test needs
    // it.
    auto gate = std::make_shared<Gate>();
    h.engine->checks = [gate](int run) {
        if (run > 1) gate->wait();
        return checkRows(true, true);
    };
    auto vm = h.shown();
    vm->forward();
    vm->xcode().runChecks();
    EXPECT_TRUE(vm->xcode().checking());
    EXPECT_FALSE(vm->continueEnabled());
    EXPECT_EQ(vm->hint(), "Checking Xcode…");
    gate->open();
    ASSERT_TRUE(pump([&] { return !vm->xcode().checking(); }));
    EXPECT_TRUE(vm->continueEnabled());
}

TEST(OnboardingFlow, StartStepAndBackFollowTheStoredValue) {
    struct Case {
        int start;
        bool back, cont;
        int afterBack;
    };
    // Stored values outside 0 to 2 are used as they are, not clamped: 5 shows Back and leads to 4,
    // while -1 shows no Back and stays where it is.
    for (const Case c : {Case{0, false, true, 0}, Case{1, true, true, 0}, Case{2, true, false, 1}, Case{-1, false, true, -1},
                         Case{5, true, false, 4}}) {
        SCOPED_TRACE(c.start);
        FlowHarness h;
        // Zero is left unstored, so that case also covers a first start with nothing in the
        // defaults.
        if (c.start != 0) h.defaults->set("onboardingStartStep", c.start);
        auto vm = h.shown();
        EXPECT_EQ(vm->step(), c.start);
        EXPECT_EQ(vm->showBack(), c.back);
        EXPECT_EQ(vm->showContinue(), c.cont);
        vm->back();
        EXPECT_EQ(vm->step(), c.afterBack);
        // The direction is checked just where Back moved; at 0 and -1 the call changes no step.
        if (c.back) {
            EXPECT_EQ(vm->direction(), -1);
        }
    }
}

TEST(OnboardingFlow, SkipEndsWithoutAFolderAndTheLastButtonFollowsTheChoice) {
    {
        FlowHarness h;
        auto vm = h.shown();
        vm->forward();
        vm->skip();  // also what Escape does
        EXPECT_EQ(h.dismissed, 1);
        EXPECT_TRUE(h.opened.empty());
        EXPECT_TRUE(h.defaults->boolean("onboardingDone"));
    }
    {
        // Nothing chosen and no sample: "Finish" ends with nothing opened.
        FlowHarness h;
        // Starting on step 2 leads straight to the last button without passing the setup step's
        // checks.
        h.defaults->set("onboardingStartStep", 2);
        auto vm = h.shown();
        EXPECT_EQ(vm->lastButtonTitle(), "Finish");
        vm->lastButton();
        EXPECT_EQ(h.dismissed, 1);
        EXPECT_TRUE(h.opened.empty());
    }
    {
        // The sample is offered, installed off the GUI thread, and opened once it is there.
        FlowHarness h;
        h.defaults->set("onboardingStartStep", 2);
        h.engine->sample = true;
        // Holds the installation so that the busy state can be seen and the button pressed a
        // second time. Without the gate it could finish between the two presses.
        auto gate = std::make_shared<Gate>();
        h.engine->install = [gate] {
            gate->wait();
            return std::string("/home/p/Developer/SampleTodos");
        };
        auto vm = h.shown();
        // `shown` waits for the Xcode checks and not for the sample, so its arrival needs a wait
        // of its own.
        ASSERT_TRUE(pump([&] { return vm->project().sampleAvailable(); }));
        EXPECT_EQ(vm->lastButtonTitle(), "Open the sample app");
        vm->lastButton();
        EXPECT_TRUE(vm->project().installingSample());
        vm->lastButton();  // pressed again while busy
        EXPECT_EQ(h.dismissed, 0) << "the flow ends only when the installation returns";
        gate->open();
        ASSERT_TRUE(pump([&] { return h.dismissed > 0; }));
        // Still one after both presses: the second started no installation and no second ending.
        EXPECT_EQ(h.dismissed, 1);
        EXPECT_EQ(h.opened, std::vector<std::string>{"/home/p/Developer/SampleTodos"});
    }
    {
        // A failed installation: the toast, then the end without a folder.
        FlowHarness h;
        h.defaults->set("onboardingStartStep", 2);
        h.engine->sample = true;
        // The exception's text has to travel from the pool thread into the toast's subtitle.
        h.engine->install = []() -> std::string { throw std::runtime_error("No space left on device"); };
        auto vm = h.shown();
        ASSERT_TRUE(pump([&] { return vm->project().sampleAvailable(); }));
        vm->lastButton();
        ASSERT_TRUE(pump([&] { return h.dismissed > 0; }));
        ASSERT_EQ(h.toasts.size(), 1u);
        EXPECT_EQ(h.toasts[0].title, "Couldn't set up the sample app");
        EXPECT_EQ(h.toasts[0].subtitle, "No space left on device");
        EXPECT_EQ(h.toasts[0].tint, "review");
        EXPECT_EQ(h.toasts[0].duration, 5);
        EXPECT_TRUE(h.opened.empty());
    }
    {
        // A chosen folder wins over the sample.
        FlowHarness h;
        h.defaults->set("onboardingStartStep", 2);
        h.engine->sample = true;
        auto vm = h.shown();
        // The sample is on offer too, yet no install function is set; taking that path would throw
        // in the fake engine and open nothing.
        vm->project().choose(QUrl::fromLocalFile("/work/Cards"));
        EXPECT_EQ(vm->lastButtonTitle(), "Open project");
        // No pump follows, because a chosen folder is opened before `lastButton` returns.
        vm->lastButton();
        EXPECT_EQ(h.opened, std::vector<std::string>{"/work/Cards"});
    }
}

TEST(OnboardingFlow, PickFolderStoresTheFolderHoldingAProjectOrWorkspace) {
    FlowHarness h;
    // Made without being shown, since picking a folder needs none of the first loads.
    auto vm = h.make();
    // A picked bundle ending in .xcodeproj or .xcworkspace is replaced by its parent, even with a
    // trailing slash: "/work/Big App/Big.xcworkspace/" becomes "/work/Big App". Other paths are
    // kept as picked.
    const std::pair<const char*, const char*> cases[] = {
        {"/work/Cards", "/work/Cards"},
        {"/work/Cards/Cards.xcodeproj", "/work/Cards"},
        {"/work/Big App/Big.xcworkspace/", "/work/Big App"},
        {"/work/notes.txt", "/work/notes.txt"},
    };
    for (auto [picked, stored] : cases) {
        vm->project().choose(QUrl::fromLocalFile(picked));
        EXPECT_EQ(vm->project().chosenFolder().toStdString(), stored) << picked;
    }
    vm->project().choose(QUrl());  // cancelled
    EXPECT_EQ(vm->project().chosenFolder(), "/work/notes.txt");
}

TEST(OnboardingFlow, OnlyTheNewestCheckRunDecidesAndTheDeveloperFolderFollowsThePick) {
    FlowHarness h;
    h.engine->xcodes = {xcode("/Applications/Xcode.app", "16.2"), xcode("/Applications/Xcode-beta.app", "26.0")};
    h.engine->active = h.engine->xcodes[0];
    auto vm = h.shown();
    EXPECT_EQ(vm->xcode().selectedXcode(), "/Applications/Xcode.app");
    // Loading the list sets the folder once, for the active Xcode. Later picks add to this list,
    // so the tests below read its last entry.
    ASSERT_EQ(h.engine->developerDirs.size(), 1u);
    EXPECT_EQ(h.engine->developerDirs[0], "/Applications/Xcode.app/Contents/Developer");

    // A slow run for a broken Xcode, then a quick one for a good one: the slow answer is stale.
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> slowDone{false};
    // Set after `shown` has used up run 1. The pick of the beta is run 2, which waits and then
    // fails, and the pick back to the first Xcode is run 3, which passes.
    h.engine->checks = [gate, &slowDone](int run) {
        if (run == 2) {
            gate->wait();
            slowDone = true;
            return checkRows(false, false);
        }
        return checkRows(true, true);
    };
    vm->forward();
    vm->xcode().pickXcode("/Applications/Xcode-beta.app");
    vm->xcode().pickXcode("/Applications/Xcode.app");
    bool everBlocked = false, everIdleEarly = false;
    // Looks at each change as it is signalled. A stale result shown briefly and then overwritten
    // would leave the right final state, so checking the end alone would miss it.
    QObject::connect(vm.get(), &OnboardingVM::stateChanged, [&] {
        everBlocked = everBlocked || vm->xcode().required();
        // Idle with fewer than three runs started means that the answer of run 2 ended the wait
        // for run 3.
        everIdleEarly = everIdleEarly || (!vm->xcode().checking() && h.engine->checkRuns < 3);
    });
    gate->open();
    // The count alone is not enough, since it goes up when run 3 starts and not when its result
    // has been taken in.
    ASSERT_TRUE(pump([&] { return h.engine->checkRuns == 3 && !vm->xcode().checking(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(slowDone);
    EXPECT_FALSE(everBlocked) << "the stale run's failing checks were never shown";
    EXPECT_FALSE(everIdleEarly) << "the stale run did not end the newer run's wait";
    EXPECT_FALSE(vm->xcode().required());
    EXPECT_TRUE(vm->continueEnabled());
    EXPECT_EQ(h.engine->developerDirs.back(), "/Applications/Xcode.app/Contents/Developer");

    // A pick matching no listed Xcode clears the folder; the checks still run.
    const int runs = h.engine->checkRuns;
    vm->xcode().pickXcode("/Applications/Gone.app");
    ASSERT_TRUE(pump([&] { return h.engine->checkRuns == runs + 1 && !vm->xcode().checking(); }));
    // The last entry exists and is empty: the folder was cleared by a call, which differs from no
    // call being made.
    EXPECT_EQ(h.engine->developerDirs.back(), std::nullopt);
}

TEST(OnboardingFlow, NoXcodeLeavesTheDeveloperFolderAloneAndStillChecks) {
    FlowHarness h;
    h.engine->checks = [](int) { return checkRows(false, false); };
    auto vm = h.shown();
    EXPECT_EQ(vm->xcode().selectedXcode(), "");
    EXPECT_TRUE(vm->xcode().xcodes().isEmpty());
    // No entry at all, not even an empty one: with nothing selected, the engine is not asked to
    // change the folder.
    EXPECT_TRUE(h.engine->developerDirs.empty());
    EXPECT_EQ(h.engine->checkRuns, 1);
    EXPECT_TRUE(vm->xcode().required());
    // A version file that could not be read still lists the Xcode, its version as "?".
    h.engine->xcodes = {xcode("/Applications/Xcode.app", "?")};
    // Loading again finds the Xcode that has appeared since. The pump waits for the list and for
    // the checks this load starts.
    vm->xcode().loadXcodes();
    ASSERT_TRUE(pump([&] { return !vm->xcode().xcodes().isEmpty() && !vm->xcode().checking(); }));
    EXPECT_EQ(vm->xcode().xcodes()[0].toMap()["title"].toString(), "Xcode ? (16C5032a)");
}

TEST(OnboardingAgent, RegistrationMessagesAndOnePressAtATime) {
    struct Case {
        std::optional<std::string> error;
        std::optional<DevEnvironment::Health> health;
        bool connected;
        const char* message;
    };
    // An error from registering is shown word for word. Without one, the health answer decides:
    // connected, listed but not started (its detail is appended), or not listed at all.
    const Case cases[] = {
        {std::nullopt, DevEnvironment::Health{true, "pevra: /opt/pevra/bin/pevra mcp - ✓ Connected"}, true,
         "Connected. Claude Code has Pevra's tools in every project."},
        {std::string("Claude Code CLI not found"), std::nullopt, false, "Claude Code CLI not found"},
        {std::string("error: unknown option '-s'"), std::nullopt, false, "error: unknown option '-s'"},
        {std::nullopt, std::nullopt, false,
         "Added, but Claude Code isn't listing it yet. Try again, or run `claude mcp list` in a terminal."},
        {std::nullopt, DevEnvironment::Health{false, "pevra: /opt/pevra/bin/pevra mcp - ✗ Failed to connect"}, false,
         "Added, but Claude Code couldn't start it: pevra: /opt/pevra/bin/pevra mcp - ✗ Failed to connect"},
    };
    for (const auto& c : cases) {
        FlowHarness h;
        h.engine->registerError = c.error;
        h.engine->health = c.health;
        // The gate keeps the first press running, so the "Connecting…" text can be read and the
        // second press falls inside it.
        h.engine->registerGate = std::make_shared<Gate>();
        auto vm = h.make();
        vm->agent().connectClaude();
        EXPECT_EQ(vm->agent().agentMessage(), "Connecting…");
        EXPECT_TRUE(vm->agent().connecting());
        vm->agent().connectClaude();  // a second press while the first runs
        h.engine->registerGate->open();
        ASSERT_TRUE(pump([&] { return !vm->agent().connecting(); }));
        // One registration for two presses shows that the second was dropped and not queued. The
        // path checked next is the one the harness passes as `cliPath`.
        EXPECT_EQ(h.engine->registrations, 1);
        EXPECT_EQ(h.engine->registeredCli, "/opt/pevra/bin/pevra");
        EXPECT_EQ(vm->agent().claudeConnected(), c.connected);
        EXPECT_EQ(vm->agent().agentMessage().toStdString(), c.message);
    }
}

TEST(OnboardingAgent, SetupStepReadsRegistrationSignInAndVersion) {
    FlowHarness h;
    h.engine->hasPevra = true;
    h.engine->auth = AgentAuth::Status{true, "claude.ai", "ada@example.com"};
    h.engine->version = "2.1.99";
    auto vm = h.shown();
    EXPECT_FALSE(vm->agent().claudeConnected()) << "read when the setup step shows";
    vm->forward();
    // Registration, sign-in and version are separate engine calls, so the test waits until all
    // three have arrived.
    ASSERT_TRUE(pump([&] { return vm->agent().claudeConnected() && vm->agent().authKnown() && !vm->agent().cliTooOld().isEmpty(); }));
    EXPECT_TRUE(vm->agent().claudeInstalled());
    EXPECT_EQ(vm->agent().authText(), "Signed in as ada@example.com");
    EXPECT_EQ(vm->agent().cliTooOld(), "2.1.99");

    // Signed in without an address: the text then leaves out the "as …" part.
    h.engine->auth = AgentAuth::Status{true, "api key", std::nullopt};
    // Equal to the minimum for the default model, so the warning set by 2.1.99 has to go.
    h.engine->version = "2.1.280";
    vm->agent().refreshAuth();
    ASSERT_TRUE(pump([&] { return vm->agent().cliTooOld().isEmpty(); }));
    EXPECT_EQ(vm->agent().authText(), "Signed in");
    h.engine->auth = AgentAuth::Status{false, "", std::nullopt};
    vm->agent().refreshAuth();
    ASSERT_TRUE(pump([&] { return !vm->agent().loggedIn(); }));
    EXPECT_EQ(vm->agent().authText(), "Not signed in to Claude Code");
}

TEST(OnboardingAgent, VersionWarningComparesDigitRunsAsNumbers) {
    struct Case {
        std::optional<std::string> installed, model, warning;
    };
    // Compared as text, 2.1.99 would rank above 2.1.280, as "9" comes after "2"; as numbers, 99 is
    // below 280. In 2.2.0 the second number already decides. The model sets the limit: for
    // "claude-fable-1", 2.1.250 is too old and 2.1.251 is enough.
    const Case cases[] = {
        {"2.1.99", std::nullopt, "2.1.99"},  // below the default model's 2.1.280
        {"2.1.280", std::nullopt, std::nullopt},
        {"2.2.0", std::nullopt, std::nullopt},
        {"2.1.250", "claude-fable-1", "2.1.250"},
        {"2.1.251", "claude-fable-1", std::nullopt},
        {"1.0.0", "claude-sonnet-4", std::nullopt},  // no minimum for the model
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tooOldVersion(c.installed, c.model), c.warning) << c.installed.value_or("none");
}

namespace {

/// An opener that finds no browser, as a machine without one answers.
struct NoBrowser : UrlOpener {
    std::vector<QUrl> asked;
    // Reports success, so a caller that relied on this answer would never show the help. The
    // failure comes through `openTelling`.
    bool open(const QUrl& url) override {
        asked.push_back(url);
        return true;
    }
    void openTelling(const QUrl& url, std::function<void(bool)> done) override {
        asked.push_back(url);
        // Answers before returning, so the caller must cope with its callback running inside its
        // own call.
        done(false);
    }
};

}  // namespace

// "Install" where no browser opens: the row says where to get the program and offers its command
// to copy; once the program is there, a new look finds it and the help goes.
TEST(OnboardingAgent, InstallWithoutABrowserShowsWhereToGetTheProgram) {
    FlowHarness h;
    h.engine->claude = std::nullopt;
    auto noBrowser = std::make_shared<NoBrowser>();
    // The current opener is shared by the whole process, so the test has to put it back at its
    // end.
    UrlOpener::setCurrent(noBrowser);
    std::vector<QString> copied;
    auto host = h.host();
    host.copy = [&](const QString& text) { copied.push_back(text); };
    // The engine shares `h.engine`, so answers changed later in the test reach this flow without a
    // new one being made.
    OnboardingVM vm(host, fakeEngine(h.engine));
    vm.appear();
    ASSERT_TRUE(pump([&] { return !vm.xcode().checking() && !vm.xcode().checkRows().empty(); }));
    EXPECT_FALSE(vm.agent().claudeInstalled());
    EXPECT_FALSE(vm.agent().installHelp());
    vm.agent().openInstallPage();
    ASSERT_TRUE(pump([&] { return vm.agent().installHelp(); }));
    ASSERT_EQ(noBrowser->asked.size(), 1u);
    EXPECT_EQ(noBrowser->asked[0].toString(), AgentSetupVM::installLink);
    vm.agent().copyInstallCommand();
    EXPECT_EQ(copied, std::vector<QString>{"npm install -g @anthropic-ai/claude-code"});

    // "Look again" before the program is there answers with a toast each time; the help stays.
    for (size_t press = 1; press <= 2; ++press) {
        // Counted before the press, so each round waits for its own toast and not for the one
        // before.
        const size_t before = h.toasts.size();
        vm.agent().lookAgain();
        EXPECT_TRUE(vm.agent().looking()) << "the link says at once that it looks";
        ASSERT_TRUE(pump([&] { return h.toasts.size() > before; }));
        EXPECT_FALSE(vm.agent().looking());
        EXPECT_EQ(h.toasts.back().title, QString("Claude Code isn't installed yet"));
        EXPECT_TRUE(vm.agent().installHelp());
    }

    h.engine->claude = "/usr/local/bin/claude";
    const size_t toasts = h.toasts.size();
    vm.agent().lookAgain();
    ASSERT_TRUE(pump([&] { return vm.agent().claudeInstalled(); }));
    EXPECT_FALSE(vm.agent().installHelp());
    // Gives a wrongly sent toast the chance to arrive before the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.toasts.size(), toasts) << "found: no toast";

    // Where a browser takes the page, no help shows.
    auto recorder = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(recorder);
    h.engine->claude = std::nullopt;
    // A second flow, as the help state belongs to the view model; this one starts without it.
    OnboardingVM other(h.host(), fakeEngine(h.engine));
    other.agent().openInstallPage();
    ASSERT_TRUE(pump([&] { return recorder->opened.size() == 1; }));
    // The page has been recorded by now, but the answer to it may still be queued; it is handled
    // before the help is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(other.agent().installHelp());
    // Drops the recorder so that later tests do not send their links to it.
    UrlOpener::setCurrent(nullptr);
}
