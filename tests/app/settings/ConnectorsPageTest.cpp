#include "../tasks/StoreTestKit.h"
#include "settings/ConnectorsVM.h"
#include "AppTestKit.h"
#include "RecordingOpener.h"
#include "agents/DevEnvironment.h"
#include "platform/Defaults.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <QQmlProperty>
#include <QTest>

#include <future>

#include <sys/stat.h>

using namespace pevra;
using namespace pevra::tasktest;
using H = Connectors::Health;
using LS = Connectors::LoginState;

namespace {

// Reports nothing by itself. start only keeps the callback, and the test then plays the sign-in by
// calling onState, which is empty until start has run. cancel leaves a flag and sends no state.
struct ScriptedLogin : ConnectorLogin {
    std::function<void(const LS&)> onState;
    bool cancelled = false;
    void start(std::function<void(const LS&)> fn) override { onState = std::move(fn); }
    void cancel() override { cancelled = true; }
};

// Answers from plain fields that the test sets and reads. The calls list records add, remove and
// logout but neither login nor setEnabled, so an empty list proves that a sign-in or a switch
// registered nothing.
struct ScriptedService : ConnectorService {
    std::map<std::string, H> listed;
    std::optional<std::string> addFailure;
    std::vector<std::string> calls;
    std::set<std::string> on;
    std::vector<std::shared_ptr<ScriptedLogin>> logins;
    std::map<std::string, H> health() override { return listed; }
    // Success is an empty optional; a text is the reason for the failure. Neither the listed
    // states nor the switched-on set changes here, so whatever a test sees there after an add came
    // from elsewhere.
    std::optional<std::string> add(const Connector& c, const std::optional<std::string>&,
                                   const std::optional<std::string>&) override {
        calls.push_back("add " + c.id);
        return addFailure;
    }
    // Held until the test opens the gate, when it has one: the row's spinner shows meanwhile.
    std::shared_future<void> gate;
    void remove(const Connector& c) override {
        // A default-made shared_future has no state and must not be waited on, so tests without a
        // gate pass straight through.
        if (gate.valid()) gate.wait();
        calls.push_back("remove " + c.id);
        on.erase(c.id);
        listed.erase(c.id);
    }
    // Unlike remove, this keeps the connector in the list and leaves its switch alone: it is still
    // registered and only has to sign in again.
    void logout(const Connector& c) override {
        if (gate.valid()) gate.wait();
        calls.push_back("logout " + c.id);
        listed[c.id] = H::needsSignIn;
    }
    std::set<std::string> enabled() override { return on; }
    void setEnabled(const std::set<std::string>& ids) override { on = ids; }
    // Each sign-in gets a login of its own, and the list shares ownership, so a test can still
    // look at one after the page that started it is gone.
    std::shared_ptr<ConnectorLogin> login(const Connector&) override {
        logins.push_back(std::make_shared<ScriptedLogin>());
        return logins.back();
    }
};

// An id without a row gives an empty map, so a lookup in it yields an invalid value and the
// comparison fails without a crash.
QVariantMap row(const ConnectorsVM& vm, const QString& id) {
    for (const auto& r : vm.rows())
        if (r.toMap()["id"] == id) return r.toMap();
    return {};
}

}  // namespace

// An unknown state name such as "sleepy" drops only its own entry, while a value that is not a
// text empties the whole result. Whether a check was stored is a separate question: the object
// with the number 3 reads as nothing and still counts as checked, but an array does not.
TEST(Connectors, TheCacheReadsOnlyWellFormedStates) {
    testkit::StandinHome home;
    struct Case {
        const char* stored;
        std::map<std::string, H> read;
        bool checked;
    } cases[] = {
        {"", {}, false},
        {R"({"slack": "connected", "figma": "sleepy", "gmail": "needsSignIn"})",
         {{"slack", H::connected}, {"gmail", H::needsSignIn}}, true},
        {R"({"slack": "connected", "linear": 3})", {}, true},  // a value of another type: nothing
        {R"(["slack"])", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // This tests the first character, so an empty text takes the branch that removes the key.
        // Without the removal a value left by another case would be read.
        if (*c.stored)
            Defaults::standard().set("connectors.lastHealth", JSONValue::parse(c.stored));
        else
            Defaults::standard().remove("connectors.lastHealth");
        EXPECT_EQ(ConnectorsCache::last(), c.read);
        EXPECT_EQ(ConnectorsCache::stored(), c.checked);
    }
}

// A running sign-in outranks the health: a connector that was not added still shows the browser
// text while it waits. An unknown health reads as checking only until the first check is done.
TEST(Connectors, StatusTexts) {
    struct Case {
        H h;
        bool checked;
        std::optional<LS> login;
        QString text, tint;
    } cases[] = {
        {H::notAdded, true, std::nullopt, "", "text3"},
        {H::connected, true, std::nullopt, "Connected", "working"},
        {H::needsSignIn, true, std::nullopt, "Sign-in needed", "review"},
        {H::failed, true, std::nullopt, "Not reachable", "review"},
        {H::unknown, true, std::nullopt, "", "text3"},
        {H::unknown, false, std::nullopt, QString::fromUtf8("Checking\u2026"), "text3"},
        {H::needsSignIn, true, LS::starting(), QString::fromUtf8("Starting\u2026"), "text3"},
        {H::notAdded, true, LS::waitingForBrowser("https://x"), QString::fromUtf8("Approve in the browser\u2026"), "review"},
    };
    for (const auto& c : cases) {
        auto [text, tint] = ConnectorsVM::statusOf(c.h, c.checked, c.login);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(tint, c.tint);
    }
}

TEST(Connectors, OneActionAtATimeAndLeavingEndsTheSignIn) {
    testkit::StandinHome home;
    auto opened = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(opened);
    auto service = std::make_shared<ScriptedService>();
    service->listed = {{"linear", H::needsSignIn}};
    std::vector<Toast> toasts;
    auto vm = std::make_unique<ConnectorsVM>(service, [&](Toast t) { toasts.push_back(std::move(t)); });

    // First run: no cache, every row checking, no actions until the list comes.
    EXPECT_FALSE(vm->checked());
    EXPECT_EQ(row(*vm, "slack")["status"], QString::fromUtf8("Checking\u2026"));
    EXPECT_EQ(row(*vm, "slack")["action"], "");
    vm->refresh();
    ASSERT_TRUE(pump([&] { return vm->checked(); }));
    // Slack is missing from the service's list and is offered a connect; Linear is listed but
    // signed out and needs only the sign-in.
    EXPECT_EQ(row(*vm, "slack")["action"], "connect");
    EXPECT_EQ(row(*vm, "linear")["action"], "signIn");
    EXPECT_TRUE(row(*vm, "linear")["showSwitch"].toBool());
    EXPECT_EQ(ConnectorsCache::last(), service->listed);

    // Sign in to Linear: while it waits for the browser, the other rows' actions are off.
    vm->act("linear", "Sign in");
    ASSERT_TRUE(pump([&] { return service->logins.size() == 1; }));
    EXPECT_EQ(service->calls, std::vector<std::string>{});  // sign-in without registering again
    EXPECT_EQ(row(*vm, "linear")["action"], "spinner");
    EXPECT_FALSE(row(*vm, "slack")["actionsEnabled"].toBool());
    vm->act("slack", "Connect");  // ignored while Linear's sign-in runs
    // A click that is ignored leaves nothing to wait for, so the pool is emptied and the events
    // delivered before the call list is checked.
    GlobalPool::waitIdle(testkit::waitSeconds(10));
    QCoreApplication::processEvents();
    EXPECT_EQ(service->calls, std::vector<std::string>{});
    // The first waiting state has no address and must open nothing. Only the second one does,
    // which is why exactly one opened address is expected.
    service->logins[0]->onState(LS::waitingForBrowser(std::nullopt));
    service->logins[0]->onState(LS::waitingForBrowser("https://linear.example/auth"));
    ASSERT_TRUE(pump([&] { return opened->opened.size() == 1; }));
    EXPECT_EQ(row(*vm, "linear")["status"], QString::fromUtf8("Approve in the browser\u2026"));

    // Gmail's panel: opened by its Connect, its button waits for both fields.
    service->logins[0]->onState(LS::succeeded());
    ASSERT_TRUE(pump([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts[0].title, "Linear connected");
    EXPECT_EQ(toasts[0].subtitle, QString("On for new sessions"));
    // The set was empty until now: a completed sign-in switches the connector on by itself.
    EXPECT_EQ(service->on, std::set<std::string>{"linear"});
    vm->act("gmail", "Connect");
    EXPECT_TRUE(row(*vm, "gmail")["panel"].toBool());
    vm->setClientID("id");
    EXPECT_FALSE(vm->credentialsFilled());
    // A single space is enough, so the check asks for text in both fields and does not trim it.
    vm->setClientSecret(" ");
    EXPECT_TRUE(vm->credentialsFilled());
    vm->connectWithCredentials("gmail");
    ASSERT_TRUE(pump([&] { return service->logins.size() == 2; }));
    // Gmail was not listed, so it is registered before its sign-in starts. Linear, already listed,
    // went straight to the sign-in.
    EXPECT_EQ(service->calls, std::vector<std::string>{"add gmail"});

    // Leaving the page ends the sign-in it started.
    auto login = service->logins[1];
    vm.reset();
    // No pumping comes between the reset and this check, so the cancel has to happen while the
    // view model is being destroyed.
    EXPECT_TRUE(login->cancelled);
    GlobalPool::waitIdle(testkit::waitSeconds(10));
    UrlOpener::setCurrent(nullptr);
}

TEST(Connectors, AFailedRegistrationNamesTheConnector) {
    testkit::StandinHome home;
    auto service = std::make_shared<ScriptedService>();
    service->addFailure = "Claude Code is not installed";
    ConnectorsVM vm(service, [](Toast) {});
    vm.refresh();
    ASSERT_TRUE(pump([&] { return vm.checked(); }));
    vm.act("figma", "Connect");
    ASSERT_TRUE(pump([&] { return !vm.error().isEmpty(); }));
    EXPECT_EQ(vm.error(), "Figma: Claude Code is not installed");
    // The failure also has to release the row, because a busy connector keeps the others' actions
    // off.
    EXPECT_FALSE(vm.busy().has_value());
    GlobalPool::waitIdle(testkit::waitSeconds(10));
}

// The page's Sign out, Remove and switch, pressed: each reaches the service, the row spins until its
// action ends, and a removed connector that was switched on is switched off with it.
TEST(Connectors, TheRowsSignOutRemoveAndSwitchReachTheService) {
    testkit::StandinHome home;
    struct Case {
        const char* id;
        const char* button;
        std::string call;
        QString statusAfter;
        bool onAfter;
    } cases[] = {
        {"slack", "signOut", "logout slack", "Sign-in needed", true},
        {"linear", "remove", "remove linear", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        auto service = std::make_shared<ScriptedService>();
        service->listed = {{"slack", H::connected}, {"linear", H::needsSignIn}};
        service->on = {"slack", "linear"};
        // The gate holds the service call open so that the spinner can be checked right after the
        // click. This works only because the call runs off this thread: the click would otherwise
        // wait for a promise that is kept a few lines further down.
        std::promise<void> open;
        service->gate = open.get_future().share();
        Defaults::standard().remove("connectors.lastHealth");  // checked only once this page's list lands
        ConnectorsVM vm(service, [](Toast) {});
        // The scene is declared after the view model and so is destroyed first; its page holds
        // only a plain pointer to it.
        apptest::Scene scene(apptest::areaFile("settings/qml/ConnectorsPage.qml"), {700, 720}, false,
                             {{"vm", QVariant::fromValue<QObject*>(&vm)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        ASSERT_TRUE(pump([&] { return vm.checked(); }));  // the page refreshes as it shows
        scene.settle();
        QQuickItem* rowItem = scene.find(QString("connector:") + c.id);
        ASSERT_TRUE(rowItem);
        QQuickItem* button = apptest::findItem(rowItem, c.button);
        ASSERT_TRUE(button && button->isVisible());
        // A real click at the button's centre, in scene coordinates, so the button's place and its
        // handler are tested too. The scene was settled first because the position is read from
        // the finished layout.
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, apptest::sceneRect(button).center().toPoint());
        EXPECT_EQ(row(vm, c.id)["action"], "spinner");
        open.set_value();
        // Both conditions are needed: the action must be over, and the row must show the state
        // that followed it.
        ASSERT_TRUE(pump([&] { return !vm.busy() && row(vm, c.id)["status"] == c.statusAfter; }));
        EXPECT_EQ(service->calls, std::vector<std::string>{c.call});
        EXPECT_EQ(row(vm, c.id)["on"].toBool(), c.onAfter);
        EXPECT_EQ(service->on.count(c.id) > 0, c.onAfter);
    }

    // The switch, named after its connector, writes the whole set and nothing else.
    auto service = std::make_shared<ScriptedService>();
    service->listed = {{"slack", H::connected}, {"figma", H::failed}};
    // Figma is on although it cannot be reached. It has to survive both clicks on Slack's switch,
    // which would drop it if only the clicked id were written.
    service->on = {"figma"};
    Defaults::standard().remove("connectors.lastHealth");
    ConnectorsVM vm(service, [](Toast) {});
    apptest::Scene scene(apptest::areaFile("settings/qml/ConnectorsPage.qml"), {700, 720}, false,
                         {{"vm", QVariant::fromValue<QObject*>(&vm)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    ASSERT_TRUE(pump([&] { return vm.checked(); }));
    scene.settle();
    QQuickItem* toggle = apptest::findItem(scene.find("connector:slack"), "switch");
    ASSERT_TRUE(toggle && toggle->isVisible());
    EXPECT_EQ(QQmlProperty(toggle, "Accessible.name", qmlContext(toggle)).read().toString(), "Use Slack");
    QTest::mouseMove(&scene.view(), apptest::sceneRect(toggle).center().toPoint());
    EXPECT_TRUE(pump([&] { return apptest::shownText(scene.view().contentItem(), "Use Slack in sessions"); }))
        << "no tip on the switch";
    const QPoint at = apptest::sceneRect(toggle).center().toPoint();
    // The first click must give Slack and Figma, the second Figma alone.
    for (bool on : {true, false}) {
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, at);
        scene.settle();
        EXPECT_EQ(service->on, (on ? std::set<std::string>{"slack", "figma"} : std::set<std::string>{"figma"}));
        toggle = apptest::findItem(scene.find("connector:slack"), "switch");  // the rows are made again
        ASSERT_TRUE(toggle);
        EXPECT_EQ(toggle->property("checked").toBool(), on);
    }
    EXPECT_EQ(service->calls, std::vector<std::string>{});
    GlobalPool::waitIdle(testkit::waitSeconds(10));
}

TEST(ConnectorsEndToEnd, TheStandInClaudeRegistersSignsInAndFails) {
    Harness h;
    testkit::ScopedEnv env;
    const std::string home = h.home.home();
    // A wrapper in the installer's place records what each run of claude was given.
    const std::string record = h.dir / "runs.txt";
    Files::createDirectories(home + "/.local/bin");
    Files::writeAtomically(home + "/.local/bin/claude",
                           "#!/bin/sh\nprintf '%s|secret=%s\\n' \"$*\" \"$MCP_CLIENT_SECRET\" >> '" + record +
                               "'\nexec '" + testkit::binaryDir() + "/standin/agents/claude' \"$@\"\n");
    ::chmod((home + "/.local/bin/claude").c_str(), 0755);
    // Done after the wrapper is in place, so that a claude found earlier in this process is not
    // used in its stead.
    DevEnvironment::resetCaches();
    const std::string scenario = h.dir / "scenario.json";
    env.set("PEVRA_STANDIN_SCENARIO", scenario);
    Files::writeAtomically(scenario, R"({"mcpLogin": {"delay": 0.3}})");
    auto opened = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(opened);
    std::vector<Toast> toasts;
    {
        ConnectorsVM vm(ConnectorService::engine(), [&](Toast t) { toasts.push_back(std::move(t)); });
        vm.refresh();
        ASSERT_TRUE(pump([&] { return vm.checked(); }));
        EXPECT_EQ(row(vm, "gmail")["action"], "connect");

        vm.act("gmail", "Connect");
        vm.setClientID("client-123");
        vm.setClientSecret("s3cr3t-value");
        vm.connectWithCredentials("gmail");
        // An error ends the wait as well as a toast, so a failed sign-in is reported at once with
        // its text and not after a minute of silence.
        ASSERT_TRUE(pump([&] { return !toasts.empty() || !vm.error().isEmpty(); }, testkit::waitSeconds(60)))
            << "no outcome";
        EXPECT_EQ(vm.error(), "");
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].title, "Gmail connected");
        EXPECT_EQ(opened->opened.size(), 1u);  // the sign-in's address, once
        EXPECT_TRUE(pump([&] { return row(vm, "gmail")["status"] == "Connected"; }));
        EXPECT_TRUE(row(vm, "gmail")["on"].toBool());
        EXPECT_FALSE(row(vm, "gmail")["panel"].toBool());
        EXPECT_EQ(Connectors::enabled(), std::set<std::string>{"gmail"});

        // The secret reached claude in its environment only, never on a command line.
        std::string runs = Files::readOrThrow(record);
        bool sawAdd = false;
        for (const auto& line : Text::split(runs, '\n')) {
            // What stands before the bar is the command line, what follows is the environment.
            // Pieces without a bar, such as the empty one after the last newline, are skipped.
            auto bar = line.find("|secret=");
            if (bar == std::string::npos) continue;
            EXPECT_FALSE(Text::contains(line.substr(0, bar), "s3cr3t-value")) << line;
            if (Text::startsWith(line, "mcp add")) {
                sawAdd = true;
                // Only the registration gets the variable; every other recorded run must show it
                // empty. The --client-secret flag stands without a value, directly followed by the
                // next flag.
                EXPECT_EQ(line.substr(bar), "|secret=s3cr3t-value");
                EXPECT_TRUE(Text::contains(line, "--client-id client-123 --client-secret --callback-port 51824"));
            } else {
                EXPECT_EQ(line.substr(bar), "|secret=") << line;
            }
        }
        EXPECT_TRUE(sawAdd) << runs;

        // A sign-in whose window closes without a word.
        Files::writeAtomically(scenario, R"({"mcpLogin": {"delay": 0.2, "outcome": "quit"}})");
        vm.act("slack", "Connect");
        ASSERT_TRUE(pump([&] { return !vm.error().isEmpty(); }, testkit::waitSeconds(60)));
        EXPECT_EQ(vm.error(), "Slack: The sign-in stopped before it finished");
        EXPECT_FALSE(vm.busy().has_value());
        // The registration itself went through and only the sign-in broke off, so Slack stays
        // listed as signed out and does not fall back to not added.
        EXPECT_TRUE(pump([&] { return row(vm, "slack")["status"] == "Sign-in needed"; }));
    }
    // The view model is gone by the end of the block above, and the background work it left has to
    // finish while the recording opener is still installed.
    GlobalPool::waitIdle(testkit::waitSeconds(30));
    UrlOpener::setCurrent(nullptr);
}
