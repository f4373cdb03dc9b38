#include "AppModelKit.h"
#include "AppTestKit.h"
#include "shell/AppPaths.h"
#include "chat/ChatPorts.h"
#include "onboarding/CoachAnchor.h"
#include "chat/SignIn.h"
#include "OnboardingKit.h"
#include "onboarding/OpenProject.h"
#include "agents/DevEnvironment.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Json.h"
#include "TestKit.h"

#include <QTest>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

/// The real engine with the stand-in Xcode installed in the tool root and claude in the person's
/// folders.
struct LiveFlow : modeltest::ModelHarness {
    std::string home = this->Harness::home.home();
    // What DevEnvironment found for an earlier test is dropped before this one looks for its
    // tools.
    LiveFlow() {
        DevEnvironment::resetCaches();
        Files::createDirectories(home + "/.local/bin");
    }
    // Members are destroyed only after this body, so background work finishes while the scenario
    // variable and home path still exist. Events it posted run next. The caches are cleared last,
    // as work still running could fill them again.
    ~LiveFlow() {
        GlobalPool::waitIdle(testkit::waitSeconds(60));
        QCoreApplication::processEvents();
        DevEnvironment::resetCaches();
    }
    void scenario(const std::string& json) {
        Files::writeAtomically(home + "/scenario.json", json);
        env.set("PEVRA_STANDIN_SCENARIO", home + "/scenario.json");
    }
    testkit::ScopedEnv env;
    // Makes a link, not a copy, so `target` has to stay in place. The caches are cleared after
    // linking, as an earlier lookup could still say claude is missing.
    void installClaude(const std::string& target) {
        ::symlink(target.c_str(), (home + "/.local/bin/claude").c_str());
        DevEnvironment::resetCaches();
    }
    // The callbacks hold `m` by reference, so the model must outlive the host and any view model
    // using it. `signIn` and `copy` aren't set here; a test that needs them sets them before
    // building its view model.
    OnboardingVM::Host host(AppModel& m) {
        OnboardingVM::Host h;
        h.defaults = defaults.get();
        h.dismiss = [&m] { m.setShowOnboarding(false); };
        h.open = [&m](const std::string& folder) { openWithCheckout(m.projects(), folder); };
        h.toast = [](Toast) {};
        h.cliPath = testkit::binaryDir() + "/pevra";
        h.runtimeDylib = AppPaths::runtimeDylib();
        return h;
    }
};

}  // namespace

TEST(OnboardingLive, ChecksPassConnectRegistersAndTheSampleOpensWithItsCheckoutTask) {
    LiveFlow f;
    f.installClaude(testkit::binaryDir() + "/standin/agents/claude");
    // Signed out; the browser sign-in takes a code.
    f.scenario(R"({"login":{"code":"K3Y-42","email":"dev@example.com"}})");
    AppModel& m = f.make();
    m.setShowOnboarding(true);
    // Declared before the view model, which reaches it through the host's pointer, so it is
    // destroyed after it.
    SignIn signIn(ChatEngine::real());
    auto host = f.host(m);
    host.signIn = &signIn;
    OnboardingVM vm(host, OnboardingEngine::real());
    vm.appear();
    // An idle checker alone proves nothing, as it may not have begun; rows must have arrived too.
    ASSERT_TRUE(modeltest::pump([&] { return !vm.xcode().checking() && !vm.xcode().checkRows().empty(); }, testkit::waitSeconds(90)));
    // The system's selection is the installed stand-in, shown as a person sees theirs; picking it
    // points the tools at it.
    ASSERT_EQ(vm.xcode().xcodes().size(), 1);
    const QVariantMap listed = vm.xcode().xcodes()[0].toMap();
    const std::string installed = f.Harness::home.toolRoot() + "/Applications/Xcode.app";
    EXPECT_EQ(listed["path"].toString().toStdString(), installed);
    EXPECT_EQ(listed["title"].toString(), "Xcode 16.2 (16C5032a)");
    EXPECT_EQ(vm.xcode().selectedXcode().toStdString(), installed);
    EXPECT_EQ(vm.xcode().selectedXcodeIndex(), 0);
    vm.forward();
    vm.xcode().pickXcode("");
    vm.xcode().pickXcode(listed["path"].toString());
    ASSERT_TRUE(modeltest::pump([&] { return !vm.xcode().checking(); }, testkit::waitSeconds(90)));
    EXPECT_EQ(Shell::developerDir(), installed + "/Contents/Developer");
    // Only the two rows about the picked Xcode are asserted, so another failing check doesn't fail
    // this test.
    for (const auto& c : vm.xcode().checkRows())
        if (c.id == "xcode" || c.id == "xcodebuild") {
            EXPECT_TRUE(c.ok) << c.id << ": " << c.detail;
        }
    ASSERT_EQ(vm.step(), 1);
    EXPECT_TRUE(vm.continueEnabled());
    // authKnown() tells a signed-out answer from no answer yet, which the next two checks depend
    // on.
    ASSERT_TRUE(modeltest::pump([&] { return vm.agent().claudeInstalled() && vm.agent().authKnown(); }, testkit::waitSeconds(60)));
    EXPECT_FALSE(vm.agent().claudeConnected());
    EXPECT_EQ(vm.agent().authText(), "Not signed in to Claude Code");
    vm.agent().signIn();
    EXPECT_TRUE(vm.agent().signInRunning());
    ASSERT_TRUE(modeltest::pump([&] { return signIn.needsCode(); }, testkit::waitSeconds(60))) << signIn.errorQ().toStdString();
    // Matches the code in the scenario above; the scenario's email then turns up in authText().
    signIn.setCode("K3Y-42");
    signIn.submitCode();
    ASSERT_TRUE(modeltest::pump([&] { return vm.agent().loggedIn(); }, testkit::waitSeconds(60)));
    EXPECT_EQ(vm.agent().authText(), "Signed in as dev@example.com");
    EXPECT_FALSE(vm.agent().signInRunning());

    vm.agent().connectClaude();
    EXPECT_FALSE(vm.agent().agentMessage().isEmpty());
    ASSERT_TRUE(modeltest::pump([&] { return !vm.agent().connecting(); }, testkit::waitSeconds(120)));
    EXPECT_EQ(vm.agent().agentMessage().toStdString(), "Connected. Claude Code has Pevra's tools in every project.");
    EXPECT_TRUE(vm.agent().claudeConnected());
    // Reads the registration back from the settings file, so the check doesn't rest on the view
    // model's word. These values make Claude Code run `pevra mcp` from the build folder, for the
    // user rather than one project.
    auto store = *Json::parse(*Files::read(f.home + "/.claude.json"));
    const auto& pevra = store["mcpServers"]["pevra"];
    EXPECT_EQ(pevra["scope"], "user");
    EXPECT_EQ(pevra["command"], testkit::binaryDir() + "/pevra");
    EXPECT_EQ(pevra["args"], JSONValue::array({"mcp"}));

    vm.forward();
    ASSERT_EQ(vm.step(), 2);
    ASSERT_TRUE(modeltest::pump([&] { return vm.project().sampleAvailable(); }));
    EXPECT_EQ(vm.lastButtonTitle(), "Open the sample app");
    vm.lastButton();
    ASSERT_TRUE(modeltest::pump([&] { return !m.onboardingShown(); }, testkit::waitSeconds(120)));
    const std::string sample = f.home + "/Developer/SampleTodos";
    EXPECT_EQ(vm.project().chosenFolder().toStdString(), sample);
    EXPECT_TRUE(f.defaults->boolean("onboardingDone"));
    ASSERT_NE(m.projects().selectedProject(), nullptr);
    EXPECT_EQ(m.projects().selectedProject()->folder(), sample);
    // The project can be selected before its checkout task is there, so the task gets its own
    // wait.
    ASSERT_TRUE(modeltest::pump([&] { return m.projects().task() != nullptr; }));
    EXPECT_TRUE(m.projects().task()->record().isBase);
    Shell::Options o;
    o.cwd = sample;
    EXPECT_EQ(Shell::run("/usr/bin/git", {"rev-list", "--count", "HEAD"}, o).out, "1\n");
}

// Covers how connectClaude() words its result. `mcp add` decides first; after a good add, `mcp
// list` must also show pevra as connected before success is claimed.
TEST(OnboardingLive, ScriptedClaudeAnswersBecomeTheRegistrationMessages) {
    struct Case {
        const char* add;   // the body of `mcp add`
        const char* list;  // the body of `mcp list`
        const char* message;
        bool connected;
    };
    // Row by row: a failing add shows its stderr, or its stdout when stderr is empty. After an add
    // that exits 0, a list naming only github gives "isn't listing it yet". A pevra line marked ✗
    // is quoted with its trailing spaces trimmed. The last row prints its ✓ line to stderr, so
    // that stream of the list counts too.
    const Case cases[] = {
        {"echo 'MCP server pevra already exists in user config' >&2; exit 1", "true",
         "MCP server pevra already exists in user config", false},
        {"echo 'only on stdout'; exit 3", "true", "only on stdout", false},
        {"exit 0", "echo 'github: https://x - ✓ Connected'",
         "Added, but Claude Code isn't listing it yet. Try again, or run `claude mcp list` in a terminal.", false},
        {"exit 0", "echo 'Checking MCP server health…'; echo 'pevra: /bin/pevra mcp - ✗ Failed to connect  '",
         "Added, but Claude Code couldn't start it: pevra: /bin/pevra mcp - ✗ Failed to connect", false},
        {"exit 0", "echo 'pevra: /bin/pevra mcp - ✓ Connected' >&2",
         "Connected. Claude Code has Pevra's tools in every project.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A new home and model for each row, so one row's registration or cached lookup can't
        // answer for the next.
        LiveFlow f;
        const std::string script = f.home + "/scripted-claude";
        // The script branches on its first two arguments joined by a space. With `--version` alone
        // the second is empty, hence the space ending that pattern. Commands without a branch exit
        // 0 in silence, and mode 0755 lets the file run through the link.
        Files::writeAtomically(script,
                               std::string("#!/bin/sh\ncase \"$1 $2\" in\n") + "  '--version ') echo '2.2.0 (Claude Code)';;\n" +
                                   "  'mcp add') " + c.add + ";;\n  'mcp list') " + c.list + ";;\n  *) exit 0;;\nesac\n",
                               0755);
        f.installClaude(script);
        AppModel& m = f.make();
        OnboardingVM vm(f.host(m), OnboardingEngine::real());
        vm.agent().connectClaude();
        ASSERT_TRUE(modeltest::pump([&] { return !vm.agent().connecting(); }, testkit::waitSeconds(60)));
        EXPECT_EQ(vm.agent().agentMessage().toStdString(), c.message);
        EXPECT_EQ(vm.agent().claudeConnected(), c.connected);
    }
}

TEST(OnboardingLive, OpeningSelectsTheSavedCheckoutTaskOnceTheTasksAreRead) {
    modeltest::ModelHarness h;
    TaskRecord base = tasktest::record("Cards");
    base.isBase = true;
    const std::string folder = h.project("Cards", {tasktest::record("Fix login"), base});
    AppModel& m = h.make();
    // Called before loaded(), so the request for the checkout task has to outlast the reading of
    // the tasks.
    openWithCheckout(m.projects(), folder);
    ASSERT_TRUE(h.loaded());
    ASSERT_TRUE(modeltest::pump([&] { return m.projects().task() != nullptr; }));
    EXPECT_EQ(m.projects().task()->id(), base.id);
    // Each isBase adds 0 or 1. A total of 1, with the id matched above, means the saved task was
    // used; 2 would mean another was made beside it.
    int bases = 0;
    for (auto* t : m.projects().selectedProject()->tasks()) bases += t->record().isBase;
    EXPECT_EQ(bases, 1) << "no second checkout task";
}

// A browser sign-in that fails says why beside "Sign in", which is offered again.
TEST(OnboardingLive, ASignInThatFailsSaysWhy) {
    LiveFlow f;
    f.installClaude(testkit::binaryDir() + "/standin/agents/claude");
    f.scenario(R"({"login":{"outcome":"error","message":"the sign-in was refused"}})");
    AppModel& m = f.make();
    SignIn signIn(ChatEngine::real());
    auto host = f.host(m);
    host.signIn = &signIn;
    OnboardingVM vm(host, OnboardingEngine::real());
    EXPECT_EQ(vm.agent().signInError(), "");
    vm.agent().signIn();
    EXPECT_TRUE(vm.agent().signInRunning());
    // Waits for the run to end rather than for a login, since this one ends without any.
    ASSERT_TRUE(modeltest::pump([&] { return !vm.agent().signInRunning(); }, testkit::waitSeconds(60)));
    EXPECT_TRUE(vm.agent().signInError().contains("the sign-in was refused")) << vm.agent().signInError().toStdString();
}

// The sign-in from setup asks for the code its browser page shows: setup shows the field (and the
// terminal's way), takes the code typed there, and the row turns signed in.
TEST(OnboardingLive, ASignInAskingForACodeTakesItOnTheSetupPage) {
    LiveFlow f;
    f.installClaude(testkit::binaryDir() + "/standin/agents/claude");
    f.scenario(R"({"login":{"code":"PEVRA-4821","email":"dev@example.com"}})");
    AppModel& m = f.make();
    SignIn signIn(ChatEngine::real());
    auto host = f.host(m);
    host.signIn = &signIn;
    std::vector<QString> copied;
    // Takes the clipboard's place and keeps each text, so the test can prove a single copy of
    // exactly the page's address.
    host.copy = [&](const QString& text) { copied.push_back(text); };
    OnboardingVM vm(host, OnboardingEngine::real());
    vm.appear();
    vm.forward();
    ASSERT_TRUE(modeltest::pump([&] { return vm.agent().claudeInstalled() && vm.agent().authKnown(); }, testkit::waitSeconds(60)));
    // The section is loaded alone, with the agent part of the flow as its `vm`. The window is 520
    // wide, the width the terminal button must fit into below.
    apptest::Scene scene(QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/onboarding/qml") + "/AgentSection.qml", {520, 480}, false,
                         {{"vm", QVariant::fromValue<QObject*>(&vm.agent())}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    EXPECT_FALSE(scene.find("codeRow")->isVisible());
    EXPECT_TRUE(scene.find("signInTerminal")->isVisible());

    vm.agent().signIn();
    ASSERT_TRUE(modeltest::pump([&] { return vm.agent().signInNeedsCode(); }, testkit::waitSeconds(60)));
    scene.settle();
    ASSERT_TRUE(scene.find("codeRow")->isVisible());
    // The agent opened the page itself: where no browser took it, the row says where it is and copies it.
    ASSERT_TRUE(modeltest::pump([&] { return !vm.agent().signInPage().isEmpty(); }, testkit::waitSeconds(30)));
    EXPECT_TRUE(vm.agent().signInPage().startsWith("https://claude.ai/oauth/authorize")) << vm.agent().signInPage().toStdString();
    scene.settle();
    EXPECT_TRUE(scene.find("signInPageRow")->isVisible());
    apptest::keep(scene.grab(), "setup-sign-in-page");
    // The row may lead with words of its own, so only the end of its text is compared with the
    // address.
    EXPECT_TRUE(scene.find("signInPage")->property("text").toString().endsWith(vm.agent().signInPage()));
    vm.agent().copySignInPage();
    EXPECT_EQ(copied, std::vector<QString>{vm.agent().signInPage()});
    // "Waiting for the browser…" and the terminal's way stay inside the sheet's page.
    EXPECT_EQ(scene.find("signIn")->property("text").toString(), QString::fromUtf8("Waiting for the browser\u2026"));
    EXPECT_LE(apptest::sceneRect(scene.find("signInTerminal")).right(), scene.root()->width());
    apptest::keep(scene.grab(), "onboarding-sign-in-waiting");
    // Key events go through the field and its handling of Return, so this covers the page's own
    // wiring and not just the view model.
    scene.find("codeField")->forceActiveFocus();
    for (char c : std::string("PEVRA-4821")) QTest::keyClick(&scene.view(), c);
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    ASSERT_TRUE(modeltest::pump([&] { return vm.agent().loggedIn(); }, testkit::waitSeconds(60))) << vm.agent().signInError().toStdString();
    EXPECT_EQ(vm.agent().authText(), "Signed in as dev@example.com");
    scene.settle();
    EXPECT_FALSE(scene.find("codeRow")->isVisible());
    EXPECT_FALSE(scene.find("signInTerminal")->isVisible());
    EXPECT_FALSE(scene.find("signInPageRow")->isVisible());
}
