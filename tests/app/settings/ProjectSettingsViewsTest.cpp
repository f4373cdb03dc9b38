/*
 * Renders the project settings cards and pages from their QML and checks which blocks show for
 * each account, remote and signing state. A test puts a view model on a stub that answers with
 * canned data, hands it to a Scene as a QML property, then pumps until the expected item is there.
 * Stub flags must be set before the view model is built, or changed through a call the view model
 * makes itself. Grabs are kept under names made from the case and the look. Each test ends by
 * waiting for the global pool, so that one test's background work does not run into the next.
 */
#include "../tasks/StoreTestKit.h"
#include "settings/project/AddRemoteVM.h"
#include "AppTestKit.h"
#include "settings/ConnectorsVM.h"
#include "settings/project/GitHubConnectVM.h"
#include "settings/project/ProjectPages.h"
#include "settings/project/SigningVM.h"
#include "Theme/Theme.h"
#include "platform/Defaults.h"
#include "support/PevraError.h"
#include "support/SerialQueue.h"
#include "TestKit.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

using namespace pevra;
using namespace pevra::apptest;
using namespace pevra::tasktest;

namespace {

// Climbs out of settings/qml into its sibling, so the result is
// PevraApp/settings/project/qml/<name>.
QString projectQml(const QString& name) { return QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/settings/qml") + "/../project/qml/" + name; }
// Fixes the static type to QObject*, so view models of different classes reach QML the same way.
QVariant asVariant(QObject* o) { return QVariant::fromValue(o); }

// An account whose answers hang on three plain fields a case can set. login() follows connected,
// so the two can't disagree.
struct Account : GitHubAccount {
    bool connected = false, oauth = true;
    // Optional because the answer has three forms: installed, not installed, or empty for no
    // answer. The tests here use the first two.
    std::optional<bool> installation = true;
    std::optional<std::string> login() override { return connected ? std::optional<std::string>("octo") : std::nullopt; }
    bool isConnected() override { return connected; }
    bool hasOAuthApp() override { return oauth; }
    GitHub::DeviceCode startDeviceFlow() override {
        GitHub::DeviceCode c;
        c.userCode = "WDJB-MJHT";
        c.verificationURL = "https://example.test/device";
        return c;
    }
    // Plays a person who never enters the code: it polls every 5 ms and leaves only when
    // cancelled() turns true, then throws. The code panel therefore stays up as long as a test
    // needs it, but whoever starts this flow must also cancel it, or the loop never ends.
    std::string finishDeviceFlow(const GitHub::DeviceCode&, const std::function<bool()>& cancelled) override {
        while (!cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw PevraError("Cancelled");
    }
    std::string checkToken(const std::string&) override { return "octo"; }
    void storeToken(const std::string&) override {}
    std::optional<bool> hasInstallation() override { return installation; }
    bool hasCLI() override { return true; }
};

// Reports health for two connectors only. Gmail has no entry, and that is the one the connectors
// test opens. Changes to the enabled set are dropped.
struct Service : ConnectorService {
    std::map<std::string, Connectors::Health> health() override {
        return {{"slack", Connectors::Health::connected}, {"linear", Connectors::Health::needsSignIn}};
    }
    std::set<std::string> enabled() override { return {"slack"}; }
    void setEnabled(const std::set<std::string>&) override {}
};

// Gives the same project whatever path it is asked for; entitlements is the one part a test
// varies. The bundle identifier doubles as the sign that a read has arrived.
struct SigningStub : SigningFiles {
    JSONValue entitlements = JSONValue::object();
    std::optional<Signing::Info> read(const std::string&) override {
        Signing::Info i;
        i.bundleID = "com.example.myapp";
        i.version = "1.0";
        i.build = "1";
        i.deploymentTarget = "18.0";
        i.entitlements = entitlements;
        return i;
    }
    std::vector<Signing::Team> teams() override { return {{"AB12CD34EF", "Ada"}}; }
};

}  // namespace

// Each case sets the account's flags, may drive the view model through act, and names the item
// that must then be visible. Account, view model and scene are new for each look, so nothing
// carries over from light to dark.
TEST(ProjectSettingsViews, GitHubDisplaysRenderInBothAppearances) {
    Harness h;
    struct Case {
        const char* name;
        bool connected, oauth;
        // Left empty where the account's flags alone decide what shows; the loop tests it before
        // calling.
        std::function<void(GitHubConnectVM&)> act;
        QString visible;
    } cases[] = {
        {"choices", false, true, [](GitHubConnectVM& vm) { vm.setPasting(true); }, "tokenRow"},
        {"token-only", false, false, {}, "createToken"},
        {"code", false, true, [](GitHubConnectVM& vm) { vm.startDeviceFlow(); }, "codePanel"},
        {"connected", true, true, {}, "accountRow"},
        {"warning", false, true,
         [](GitHubConnectVM& vm) {
             // checkToken accepts any token as "octo" while hasInstallation answers false, and
             // that pair is what the warning is about.
             vm.setToken("t");
             vm.saveToken();
         },
         "installWarning"},
    };
    for (const auto& c : cases) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            auto account = std::make_shared<Account>();
            account->connected = c.connected;
            account->oauth = c.oauth;
            account->installation = false;
            GitHubConnectVM vm(account, {[](Toast) {}, [](const QString&) {}});
            if (c.act) c.act(vm);
            Scene scene(projectQml("GitHubCard.qml"), {640, 260}, dark, {{"vm", asVariant(&vm)}});
            ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
            // The lookup is repeated on every pump and visibility is asked too, since an item can
            // be missing at first or be present but hidden.
            ASSERT_TRUE(pump([&] {
                auto* item = scene.find(c.visible);
                return item && item->isVisible();
            }));
            keep(scene.grab(), QString("github-%1-%2").arg(c.name, dark ? "dark" : "light"));
            // Needed by the "code" case, whose finishDeviceFlow is still polling. It has to come
            // before the view model goes out of scope and before the waits below.
            vm.cancel();
        }
    }
    GitHubConnectVM::settle();
    GlobalPool::waitIdle(testkit::waitSeconds(10));
}

// Three pages share one opened project and go through both looks: the remote form, the signing
// page and the connectors page.
TEST(ProjectSettingsViews, RemoteLayoutsCapabilitiesAndConnectorsRender) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    for (bool dark : {false, true}) {
        const QString look = dark ? "dark" : "light";
        for (bool connected : {false, true}) {
            // Connected or not is fixed at construction, and login() gives a name only when
            // connected.
            struct Setup : RemoteSetup {
                bool on;
                explicit Setup(bool c) : on(c) {}
                bool isConnected() override { return on; }
                std::optional<std::string> login() override { return on ? std::optional<std::string>("octo") : std::nullopt; }
            };
            AddRemoteVM vm(store.get(), std::make_shared<Setup>(connected), [](Toast) {});
            Scene scene(projectQml("AddRemoteForm.qml"), {640, 220}, dark, {{"vm", asVariant(&vm)}});
            ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
            // Compares with the expected state instead of waiting for true, so the same line
            // serves both passes: connected wants both sides true, signed out wants both false.
            EXPECT_TRUE(pump([&] { return vm.connected() == connected && scene.find("createBlock")->isVisible() == connected; }));
            scene.settle();
            keep(scene.grab(), QString("remote-%1-%2").arg(connected ? "connected" : "signed-out", look));
        }
        for (bool filled : {false, true}) {
            auto files = std::make_shared<SigningStub>();
            if (filled)
                files->entitlements = {{"aps-environment", "development"},
                                       {"com.apple.security.application-groups", JSONValue::array({"group.a", "group.b"})}};
            SigningVM vm(store.get(), files, {[](Toast) {}, {}});
            Scene scene(projectQml("SigningPage.qml"), {640, 640}, dark, {{"vm", asVariant(&vm)}});
            ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
            // The stub returns the bundle identifier and the entitlements in one Info, so once the
            // identifier is there the read has come through and the capability rows can be judged.
            ASSERT_TRUE(pump([&] { return vm.bundleID() == "com.example.myapp"; }));
            scene.settle();
            EXPECT_EQ(scene.find("noCapabilities")->isVisible(), !filled);
            if (filled) {
                EXPECT_NE(scene.find("capability:aps-environment"), nullptr);
                // Searched inside its own row, because the filled project has two entitlements and
                // a search of the whole scene could find the other row's button.
                QQuickItem* remove = findItem(scene.find("capability:aps-environment"), "removeCapability");
                ASSERT_TRUE(remove);
                QTest::mouseMove(&scene.view(), sceneRect(remove).center().toPoint());
                EXPECT_TRUE(pump([&] { return shownText(scene.view().contentItem(), "Remove"); })) << "no tip";
                // The corner of the 640 by 640 scene, away from the button. The tip must go when
                // the pointer leaves, which also keeps it out of the grab below.
                QTest::mouseMove(&scene.view(), QPoint(630, 630));
                EXPECT_TRUE(pump([&] { return !shownText(scene.view().contentItem(), "Remove"); }));
            }
            keep(scene.grab(), QString("signing-%1-%2").arg(filled ? "filled" : "empty", look));
            SigningVM::settle(store->folder());
        }
        {
            ConnectorsVM vm(std::make_shared<Service>(), [](Toast) {});
            vm.refresh();
            ASSERT_TRUE(pump([&] { return vm.checked(); }));
            // Called before the scene is built, so the page opens with Gmail's credentials already
            // unfolded.
            vm.act("gmail", "Connect");
            Scene scene(QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/settings/qml") + "/ConnectorsPage.qml", {700, 720}, dark, {{"vm", asVariant(&vm)}});
            ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
            scene.settle();
            auto* gmail = scene.find("connector:gmail");
            ASSERT_NE(gmail, nullptr);
            EXPECT_TRUE(findItem(gmail, "credentials")->isVisible());
            // Nothing has been typed into the credentials, so there is nothing to connect with
            // yet.
            EXPECT_FALSE(findItem(gmail, "connectWithCredentials")->isEnabled());
            keep(scene.grab(), "connectors-" + look);
        }
    }
    GlobalPool::waitIdle(testkit::waitSeconds(10));
}

// Starts with a repository that has no remote, where the page offers the form, then gives it an
// origin and expects the repository row in the form's place.
TEST(ProjectSettingsViews, TheGitHubTabShowsTheRepositoryOrTheForm) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    auto account = std::make_shared<Account>();
    GitHubConnectVM github(account, {[](Toast) {}, [](const QString&) {}});
    AddRemoteVM remote(store.get(), std::make_shared<RemoteSetup>(), [](Toast) {});
    Scene scene(projectQml("GitHubPage.qml"), {640, 520}, false,
                {{"project", asVariant(store.get())}, {"account", asVariant(&github)}, {"remoteForm", asVariant(&remote)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    EXPECT_TRUE(pump([&] { return scene.find("existingBlock") != nullptr; }));
    keep(scene.grab(), "github-tab-form");
    // Added with git directly, so the open store knows nothing of it until readRemote() below.
    git(h.project(), {"remote", "add", "origin", "https://github.com/ravo/my-app.git"});
    store->refresh().readRemote();
    ASSERT_TRUE(pump([&] { return scene.find("repositoryRow") != nullptr; }));
    EXPECT_EQ(scene.find("existingBlock"), nullptr);
    keep(scene.grab(), "github-tab-repository");
    GlobalPool::waitIdle(testkit::waitSeconds(10));
}

// Connecting the account in the card above brings the form's "Create & push" at once, with no
// trip away from the tab.
TEST(ProjectSettingsViews, TheRepositoryFormFollowsTheAccountConnectedAbove) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    // Unlike the plain Account, saving a token here signs the account in, so the change comes
    // through the card's own path.
    struct Connecting : Account {
        void storeToken(const std::string&) override { connected = true; }
    };
    auto account = std::make_shared<Connecting>();
    // Reads the very Account object the card uses, so one stored token changes the answer for both
    // view models.
    struct Setup : RemoteSetup {
        std::shared_ptr<Account> account;
        bool isConnected() override { return account->connected; }
        std::optional<std::string> login() override { return account->login(); }
    };
    auto setup = std::make_shared<Setup>();
    setup->account = account;
    GitHubConnectVM github(account, {[](Toast) {}, [](const QString&) {}});
    AddRemoteVM remote(store.get(), setup, [](Toast) {});
    Scene scene(projectQml("GitHubPage.qml"), {640, 520}, false,
                {{"project", asVariant(store.get())}, {"account", asVariant(&github)}, {"remoteForm", asVariant(&remote)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    ASSERT_TRUE(pump([&] { return scene.find("createBlock") != nullptr; }));
    // The block exists while signed out, only hidden. That is why visibility is checked here and
    // not presence.
    EXPECT_FALSE(scene.find("createBlock")->isVisible());
    github.setToken("gho_pasted");
    github.saveToken();
    ASSERT_TRUE(pump([&] { return github.connected(); }));
    // The test never tells remote about the new account; it has to pick the change up while the
    // page is open.
    ASSERT_TRUE(pump([&] { return remote.connected(); }));
    scene.settle();
    EXPECT_TRUE(scene.find("createBlock")->isVisible());
    EXPECT_TRUE(remote.owner().startsWith("octo")) << remote.owner().toStdString();
    GitHubConnectVM::settle();
    GlobalPool::waitIdle(testkit::waitSeconds(10));
}
