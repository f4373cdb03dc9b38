/*
 * Drives the GitHub connection card and the add-remote form through their view models and checks
 * what they show, store and announce. The first tests use scripted accounts that hold background
 * work still until the test lets it go, so cancelling, disconnecting and late answers happen in a
 * chosen order. The end-to-end tests run the engine's own client against a fake GitHub, a private
 * keyring and local bare repositories. Results come back from other threads, so a test pumps
 * events until the state it expects appears, and settles background work before it reads what was
 * stored.
 */
#include "../tasks/StoreTestKit.h"
#include "settings/project/AddRemoteVM.h"
#include "FakeGitHub.h"
#include "settings/project/GitHubConnectVM.h"
#include "shell/Links.h"
#include "PrivateKeyring.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"
#include "support/PevraError.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

using namespace pevra;
using namespace pevra::tasktest;
using gittest::FakeGitHub;

namespace {

// Records addresses in place of opening a browser, and reports success for each. The lock is there
// because open() and count() may run on different threads.
struct Opened : UrlOpener {
    std::mutex lock;
    std::vector<QString> urls;
    bool open(const QUrl& url) override {
        std::lock_guard g(lock);
        urls.push_back(url.toString());
        return true;
    }
    size_t count() {
        std::lock_guard g(lock);
        return urls.size();
    }
};

/// An account whose answers the test scripts; the device flow's poll waits for the test.
struct ScriptedAccount : GitHubAccount {
    // The methods take this around stored, polls, cancelFlags and codes, which the account's
    // background calls and the test share.
    std::mutex lock;
    std::optional<std::string> stored;  // the token kept
    std::string goodToken = "good";
    // Makes storeToken() throw before it touches stored, so an earlier token survives the failure.
    bool storeFails = false;
    // Handed back as it is by hasInstallation(): true, false, or empty for a check that got no
    // answer.
    std::optional<bool> installation = true;
    std::vector<std::shared_ptr<std::promise<std::string>>> polls;  // one per flow, in order
    // Same index as polls: finishDeviceFlow() appends to both under one lock, so cancelFlags[1]
    // belongs to the flow that answer(1, ...) ends.
    std::vector<std::function<bool()>> cancelFlags;
    int codes = 0;

    std::optional<std::string> login() override { return std::nullopt; }
    bool isConnected() override { return false; }
    bool hasOAuthApp() override { return true; }
    // Codes count up from CODE-1, so the code on the card tells which flow put it there.
    GitHub::DeviceCode startDeviceFlow() override {
        std::lock_guard g(lock);
        GitHub::DeviceCode c;
        c.userCode = "CODE-" + std::to_string(++codes);
        c.verificationURL = "https://example.test/device";
        c.deviceCode = "d";
        return c;
    }
    // Blocks until the test calls answer() for this flow. A text such as "error:Cancelled" is
    // thrown as a PevraError saying "Cancelled"; any other text is returned as the login. The
    // cancel flag is kept for the test but not looked at here, so even a cancelled flow goes on
    // waiting until it is answered.
    std::string finishDeviceFlow(const GitHub::DeviceCode&, const std::function<bool()>& cancelled) override {
        std::shared_future<std::string> answer;
        {
            std::lock_guard g(lock);
            polls.push_back(std::make_shared<std::promise<std::string>>());
            cancelFlags.push_back(cancelled);
            answer = polls.back()->get_future().share();
        }
        // Waits with the lock released. Holding it would block answer() and pollCount(), and the
        // promise could then never be fulfilled.
        std::string a = answer.get();
        if (a.rfind("error:", 0) == 0) throw PevraError(a.substr(6));
        return a;
    }
    // Compares exactly, so a pasted " good\n" passes only if the card trims it first.
    std::string checkToken(const std::string& token) override {
        if (token != goodToken) throw PevraError("GitHub rejected the token. Reconnect GitHub in project settings.");
        return "octo";
    }
    void storeToken(const std::string& token) override {
        if (storeFails) throw PevraError(SecretStore::unavailableMessage);
        std::lock_guard g(lock);
        stored = token;
    }
    bool adoptCLIToken(std::string*) override { return false; }
    std::optional<bool> hasInstallation() override { return installation; }
    void disconnect() override {
        std::lock_guard g(lock);
        stored.reset();
    }
    bool hasCLI() override { return false; }

    size_t pollCount() {
        std::lock_guard g(lock);
        return polls.size();
    }
    // The flow must already be polling: at() throws for an index not yet there, so tests wait on
    // pollCount() first. Each flow takes one answer, since a promise can't be set twice.
    void answer(size_t flow, const std::string& text) {
        std::lock_guard g(lock);
        polls.at(flow)->set_value(text);
    }
};

/// A stored account whose keyring answers only once the test opens it, telling which threads read it.
struct SlowKeyring : ScriptedAccount {
    bool signedIn;
    // Must stay declared before gate, whose initialiser takes its future from this promise.
    // Members are built in declaration order.
    std::promise<void> opened;
    // Shared, so that login() and isConnected() can both wait on it, from different threads if
    // need be. Once opened it stays open.
    std::shared_future<void> gate = opened.get_future().share();
    std::mutex threadsLock;
    std::vector<std::thread::id> readers;
    explicit SlowKeyring(bool in) : signedIn(in) {}
    // Notes the calling thread before it waits, so a read shows up in readers even while the gate
    // is shut. The wait has a limit: a test that ends early without opening the gate doesn't leave
    // a thread stuck for good, and the read then answers as usual.
    void read() {
        {
            std::lock_guard g(threadsLock);
            readers.push_back(std::this_thread::get_id());
        }
        gate.wait_for(std::chrono::duration<double>(testkit::waitSeconds(30)));
    }
    std::optional<std::string> login() override {
        read();
        return signedIn ? std::optional<std::string>("octo") : std::nullopt;
    }
    bool isConnected() override {
        read();
        return signedIn;
    }
    std::vector<std::thread::id> readThreads() {
        std::lock_guard g(threadsLock);
        return readers;
    }
};

/// The card once its first look at the stored account has answered.
bool checked(const GitHubConnectVM& vm) { return pump([&] { return !vm.checking(); }); }

// Shared by the tests below: a harness, a recording URL opener, and lists of the toasts and copied
// texts that the hooks deliver. Declare it before the card, so that the card is destroyed first.
struct Fixture {
    Harness h;
    std::shared_ptr<Opened> opened = std::make_shared<Opened>();
    std::vector<Toast> toasts;
    std::vector<QString> copied;
    Fixture() { UrlOpener::setCurrent(opened); }
    // Background work is waited for before the members go, because the hooks write into toasts and
    // copied. The opener is put back last, so that work still finishing finds the recording one.
    ~Fixture() {
        GitHubConnectVM::settle();
        GlobalPool::waitIdle(testkit::waitSeconds(30));
        UrlOpener::setCurrent(nullptr);
    }
    // Both hooks capture this, so the fixture must outlive each card that is given them.
    GitHubConnectVM::Hooks hooks() {
        return {[this](Toast t) { toasts.push_back(std::move(t)); }, [this](const QString& c) { copied.push_back(c); }};
    }
};

}  // namespace

// Three flows share one account: the first is cancelled, the second succeeds while the first still
// polls, and the third loses its card. A single cancel flag for the whole card would fail here,
// since starting the second flow would have to clear it and so revive the first.
TEST(GitHubConnect, EachDeviceFlowHasItsOwnCancelFlagAndAStaleOneIsIgnored) {
    Fixture f;
    auto account = std::make_shared<ScriptedAccount>();
    GitHubConnectVM vm(account, f.hooks());
    // Until the stored account has been read the card says "checking", so the choices can't be
    // expected before this.
    ASSERT_TRUE(checked(vm));
    EXPECT_EQ(vm.display(), "choices");

    vm.startDeviceFlow();
    EXPECT_EQ(vm.connectTitle(), QString::fromUtf8("Starting\u2026"));
    // Waits for the poll as well as the code: cancelFlags[0] exists only once finishDeviceFlow()
    // has been entered.
    ASSERT_TRUE(pump([&] { return vm.display() == "code" && account->pollCount() == 1; }));
    EXPECT_EQ(vm.userCode(), "CODE-1");
    EXPECT_EQ(f.copied, std::vector<QString>{"CODE-1"});
    EXPECT_EQ(f.opened->count(), 1u);

    // Cancel: the choices come back at once; the poll sees its own flag.
    vm.cancel();
    EXPECT_EQ(vm.display(), "choices");
    EXPECT_TRUE(account->cancelFlags[0]());

    // A new flow starts while the cancelled one still polls: it has a flag of its own.
    vm.startDeviceFlow();
    ASSERT_TRUE(pump([&] { return vm.display() == "code" && account->pollCount() == 2; }));
    EXPECT_FALSE(account->cancelFlags[1]());
    EXPECT_TRUE(account->cancelFlags[0]());
    // The stale flow ends (an expiry, or even a login): nothing of it reaches the card.
    account->answer(0, "error:The code expired. Try connecting again.");
    // Gives anything the stale flow may have queued for this thread a chance to arrive before the
    // card is looked at again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(pump([&] { return vm.userCode() == "CODE-2"; }));
    EXPECT_EQ(vm.error(), "");
    EXPECT_EQ(vm.display(), "code");

    account->answer(1, "octo");
    ASSERT_TRUE(pump([&] { return vm.display() == "connected"; }));
    EXPECT_EQ(vm.accountText(), "Connected as octo");
    // Exactly one toast after two flows, so the cancelled one announced nothing.
    ASSERT_EQ(f.toasts.size(), 1u);
    EXPECT_EQ(f.toasts[0].title, "GitHub connected");
    EXPECT_EQ(f.toasts[0].subtitle, QString("as octo"));

    // A card that goes away stops its flow at the poll's next look.
    auto second = std::make_unique<GitHubConnectVM>(account, f.hooks());
    second->startDeviceFlow();
    // The account is shared with the first card, so this flow is the third poll, at index 2.
    ASSERT_TRUE(pump([&] { return account->pollCount() == 3; }));
    second.reset();
    EXPECT_TRUE(account->cancelFlags[2]());
    // The scripted poll doesn't look at its flag, so it has to be answered for its thread to be
    // released.
    account->answer(2, "error:Cancelled");
}

// The keyring may take a second or more to answer: the card is made at once and says it is
// checking, the stored account is read on another thread, and the card then shows what it holds.
TEST(GitHubConnect, TheStoredAccountIsReadOffTheCallingThreadWhileTheCardSaysChecking) {
    Fixture f;
    // When signed out, accountText() is the bare "Connected" with no name after it, even though
    // the card displays the choices.
    struct Case {
        bool signedIn;
        QString display, accountText;
    } cases[] = {{true, "connected", "Connected as octo"}, {false, "choices", "Connected"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signedIn ? "signed in" : "signed out");
        auto keyring = std::make_shared<SlowKeyring>(c.signedIn);
        GitHubConnectVM vm(keyring, f.hooks());
        // Certain to be seen, because the keyring can't answer until the gate opens further down.
        EXPECT_EQ(vm.display().toStdString(), "checking");
        QStringList shown;
        // Hooked up before the gate opens, so no change is missed. The joined list must be a
        // single word: a second signal would give "connected,connected" and fail.
        QObject::connect(&vm, &GitHubConnectVM::changed, [&] { shown << vm.display(); });
        keyring->opened.set_value();
        ASSERT_TRUE(checked(vm));
        EXPECT_EQ(shown.join(",").toStdString(), c.display.toStdString());
        EXPECT_EQ(vm.accountText(), c.accountText);
        const auto readers = keyring->readThreads();
        // Without this the loop below would pass when nothing had read the keyring at all.
        EXPECT_FALSE(readers.empty());
        for (const auto& t : readers) EXPECT_NE(t, std::this_thread::get_id()) << "the keyring was read on the caller's thread";
    }

    // A disconnect while the read is under way is newer than what the read finds.
    auto keyring = std::make_shared<SlowKeyring>(true);
    GitHubConnectVM vm(keyring, f.hooks());
    // SlowKeyring goes on answering from signedIn, which disconnect() doesn't change. The blocked
    // read therefore still reports a signed-in account, and the card has to drop that result.
    vm.disconnect();
    EXPECT_EQ(vm.display(), "choices");
    keyring->opened.set_value();
    // The gate is open by now, so the read can finish. Settling comes first and the event loop
    // second: the result has to be produced before it can be delivered to this thread.
    GitHubConnectVM::settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(vm.display(), "choices");
    EXPECT_FALSE(vm.connected());
}

// The rows run in order on one card and one account, so each starts from what the last one left.
// "earlier" outlives two refusals, for a bad token and then for a failing store, and the third row
// replaces it with "good".
TEST(GitHubConnect, APastedTokenIsCheckedBeforeItIsStored) {
    Fixture f;
    auto account = std::make_shared<ScriptedAccount>();
    account->stored = "earlier";
    GitHubConnectVM vm(account, f.hooks());
    vm.setPasting(true);
    vm.setToken("   ");
    EXPECT_FALSE(vm.saveEnabled());

    struct Case {
        std::string typed;
        bool storeFails;
        QString error;
        std::optional<std::string> stored;
        bool connected;
    } cases[] = {
        // Refused: the token stored before stays, and the card says why.
        {"bad", false, "That token didn't work: GitHub rejected the token. Reconnect GitHub in project settings.",
         "earlier", false},
        // Good but nowhere to keep it: the secret store's words; nothing kept.
        {"good", true, SecretStore::unavailableMessage, "earlier", false},
        {" good\n", false, "", "good", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        account->storeFails = c.storeFails;
        vm.setToken(QString::fromStdString(c.typed));
        vm.saveToken();
        EXPECT_EQ(vm.token(), "");  // the field never keeps the secret
        // Waits on both values. In the last row the expected error is empty, which can also be
        // true while the check is still running, so being connected is what marks the end.
        ASSERT_TRUE(pump([&] { return vm.error() == c.error && vm.connected() == c.connected; })) << vm.error().toStdString();
        // The token is stored in the background, so this must come before stored is compared.
        GitHubConnectVM::settle();
        EXPECT_EQ(account->stored, c.stored);
    }
    EXPECT_FALSE(vm.pasting());
    // Three saves, one toast: the two refusals speak through error() alone. The toast's subtitle
    // must not contain the token either.
    ASSERT_EQ(f.toasts.size(), 1u);
    for (const auto& t : f.toasts) EXPECT_FALSE(t.subtitle.value_or("").contains("good"));

    // Disconnect: at once on the card, the keyring on the pool.
    vm.disconnect();
    EXPECT_EQ(vm.display(), "choices");
    GitHubConnectVM::settle();
    EXPECT_EQ(account->stored, std::nullopt);
}

// The same failed check is silent before connecting and warns afterwards. An installed app and an
// unanswered check both clear the warning, and installed() tells those two apart.
TEST(GitHubConnect, OnlyAFailedInstallationCheckAfterConnectingWarns) {
    Fixture f;
    auto account = std::make_shared<ScriptedAccount>();
    account->installation = false;
    GitHubConnectVM vm(account, f.hooks());
    EXPECT_FALSE(vm.showInstallWarning());
    vm.setToken("good");
    vm.saveToken();
    ASSERT_TRUE(pump([&] { return vm.showInstallWarning(); }));
    for (auto answer : {std::optional<bool>(true), std::optional<bool>()}) {
        // Brings the warning back before each answer, so that its going away is down to that
        // answer and not left over from the round before.
        account->installation = false;
        vm.checkInstallation();
        ASSERT_TRUE(pump([&] { return vm.showInstallWarning(); }));
        account->installation = answer;
        vm.checkInstallation();
        EXPECT_TRUE(pump([&] { return !vm.showInstallWarning() && vm.installed() == answer; }));
    }
}

TEST(AddRemote, ProposedNamesAndTheButtons) {
    // The name is the folder's last part in lower case with each space turned into a hyphen. Runs
    // aren't merged, so the two spaces in "A  B" give "a--b".
    struct Case {
        const char* folder;
        const char* name;
    } cases[] = {{"/x/My App", "my-app"}, {"/x/Todos", "todos"}, {"/x/A  B", "a--b"}};
    for (const auto& c : cases) EXPECT_EQ(AddRemoteVM::proposedName(c.folder), c.name);

    Fixture f;
    f.h.makeRepository(f.h.project());
    auto store = f.h.open();
    // The keyring may take a second or more: the form reads the account on another thread.
    struct Setup : RemoteSetup {
        std::mutex lock;
        std::vector<std::thread::id> readers;
        bool isConnected() override {
            std::lock_guard g(lock);
            readers.push_back(std::this_thread::get_id());
            return false;
        }
        std::optional<std::string> login() override { return std::nullopt; }
    };
    auto setup = std::make_shared<Setup>();
    AddRemoteVM vm(store.get(), setup, [](Toast) {});
    vm.appear();
    // Lets the account reads on the pool finish, then the next line delivers their results. In the
    // other order the form could still lack them when it is checked.
    GlobalPool::waitIdle(testkit::waitSeconds(30));
    QCoreApplication::processEvents();
    {
        std::lock_guard g(setup->lock);
        // The form reads the account when it is constructed and again in appear(), which picks up
        // a sign-in made in between.
        EXPECT_EQ(setup->readers.size(), 2u);  // made, then on screen
        for (const auto& t : setup->readers) EXPECT_NE(t, std::this_thread::get_id()) << "the keyring was read on the caller's thread";
    }
    EXPECT_EQ(vm.name(), "my-app");
    EXPECT_FALSE(vm.connected());
    EXPECT_EQ(vm.existingTitle(), "Use an existing repository");
    // "you" stands in for the owner while no login is known. With one, the same field reads "octo
    // /", as the end-to-end test checks.
    EXPECT_EQ(vm.owner(), "you /");
    // A name or address of nothing but blanks counts as empty, so its button stays off.
    vm.setName("  ");
    EXPECT_FALSE(vm.canCreate());
    vm.setUrl("\t");
    EXPECT_FALSE(vm.canAdd());

    // An address git would read as an option is refused by the engine; the form shows why.
    vm.setUrl("--upload-pack=touch /tmp/x");
    vm.addExisting();
    // Read before any events are pumped, so addExisting() must set the busy state before it
    // returns. That state covers both buttons: adding an origin also turns the create button's
    // title to "Creating…".
    EXPECT_EQ(vm.addTitle(), QString::fromUtf8("Adding\u2026"));
    EXPECT_EQ(vm.createTitle(), QString::fromUtf8("Creating\u2026"));
    EXPECT_FALSE(vm.canAdd());
    ASSERT_TRUE(pump([&] { return !vm.working(); }));
    EXPECT_EQ(vm.error(), "\"--upload-pack=touch /tmp/x\" isn't a remote URL.");
}

namespace {

/// The real client against the fake GitHub, with the token in a private Secret Service.
struct Live : Fixture {
    FakeGitHub github;
    // The waits the client asks for, in seconds, noted down instead of slept through.
    std::vector<double> sleeps;
    // Fatal assertions can't be used in a constructor, so the outcome is kept here and each test
    // asserts it before going on.
    bool ok = false;
    // The private keyring is set up first and the client is pointed at the fake next, because
    // disconnect() acts on the stored account. Each test then begins signed out.
    Live() {
        std::string why;
        ok = gittest::usePrivateKeyring(&why);
        EXPECT_TRUE(ok) << why;
        github.configureClient();
        github.gitRoot = f_dir();
        GitHub::disconnect();
        GitHub::setSleeper([this](double s) { sleeps.push_back(s); });
    }
    // Runs before the base destructor, so it settles for itself: background work may still call
    // the sleeper, which captures this. The account is cleared last, so the next test doesn't
    // inherit it.
    ~Live() {
        GitHubConnectVM::settle();
        GitHub::setSleeper(nullptr);
        GitHub::disconnect();
    }
    std::string f_dir() { return h.dir / "served"; }
    /// No file under the home folder holds the token.
    void expectNoTokenOnDisk(const std::string& token) {
        // Reads each regular file under the harness's home folder whole. One that can't be read
        // counts as empty.
        for (auto& e : std::filesystem::recursive_directory_iterator(h.home.home())) {
            if (!e.is_regular_file()) continue;
            if (Text::contains(e.path().string(), "/keyrings/")) continue;  // the Secret Service's own store
            EXPECT_FALSE(Text::contains(Files::read(e.path().string()).value_or(""), token)) << e.path();
        }
    }
};

}  // namespace

TEST(GitHubSettingsEndToEnd, DeviceFlowPasteAndGhAgainstTheFakeGitHub) {
    Live live;
    ASSERT_TRUE(live.ok);
    // Everything printed from here until the captures are collected near the end is searched for
    // the token.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // No installations, so the check after connecting reports the app as missing.
    live.github.installations = 0;

    // The device flow: GitHub asks to slow down once, then grants the token.
    live.github.pollAnswers = {"authorization_pending", "slow_down"};
    {
        GitHubConnectVM vm(GitHubAccount::engine(), live.hooks());
        vm.startDeviceFlow();
        ASSERT_TRUE(pump([&] { return vm.display() == "connected"; })) << vm.error().toStdString();
        EXPECT_EQ(vm.accountText(), "Connected as octo");
        EXPECT_EQ(live.copied, std::vector<QString>{"WDJB-MJHT"});
        // One wait before each of three polls: pending, slow_down, then the grant. The first two
        // last 0 seconds, and slow_down adds 5 to the interval, which gives the third.
        EXPECT_EQ(live.sleeps, (std::vector<double>{0, 0, 5}));
        // Read straight from the secret store, past the client, to show that the token was really
        // written there.
        EXPECT_EQ(SecretStore::shared().read(GitHub::keychainService, "token"), live.github.validToken);
        // The app is not installed on the account: the warning shows.
        EXPECT_TRUE(pump([&] { return vm.showInstallWarning(); }));
        vm.disconnect();
        GitHubConnectVM::settle();
        EXPECT_FALSE(GitHub::isConnected());
    }

    // Expired codes, refused or odd replies: the words, and nothing stored.
    struct Bad {
        std::deque<std::string> polls;
        // Picks the route as well as the reply: rows with one paste a token and get it from the
        // user request, rows without one run the device flow and fail at the poll.
        std::optional<std::pair<int, std::string>> user;
        QString error;
    } bad[] = {
        {{"expired_token"}, std::nullopt, "The code expired. Try connecting again."},
        {{"access_denied"}, std::nullopt, "GitHub access was declined."},
        {{}, std::pair<int, std::string>{200, "[1,2]"}, "unexpected reply from GitHub"},
        {{}, std::pair<int, std::string>{502, "<html>bad gateway</html>"}, "GitHub returned 502"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.error.toStdString());
        live.github.pollAnswers = b.polls;
        live.github.userReply = b.user;
        GitHubConnectVM vm(GitHubAccount::engine(), live.hooks());
        if (b.user) {
            vm.setToken(QString::fromStdString(live.github.validToken));
            vm.saveToken();
            ASSERT_TRUE(pump([&] { return !vm.error().isEmpty(); }));
            // A pasted token's failure gets this prefix, while the device flow shows the error as
            // it came.
            EXPECT_EQ(vm.error(), "That token didn't work: " + b.error);
        } else {
            vm.startDeviceFlow();
            ASSERT_TRUE(pump([&] { return !vm.error().isEmpty(); }));
            // The flow can fail while the stored account is still being read, and the card would
            // then say "checking" instead of "choices".
            ASSERT_TRUE(checked(vm));
            EXPECT_EQ(vm.error(), b.error);
            EXPECT_EQ(vm.display(), "choices");
        }
        GitHubConnectVM::settle();
        EXPECT_EQ(GitHub::token(), std::nullopt);
        EXPECT_FALSE(vm.connected());
    }
    // The last row left a 502 behind, which would refuse the good token pasted below.
    live.github.userReply.reset();

    // A pasted good token, then a bad one: the good one stays.
    {
        GitHubConnectVM vm(GitHubAccount::engine(), live.hooks());
        vm.setToken(QString::fromStdString(live.github.validToken));
        vm.saveToken();
        ASSERT_TRUE(pump([&] { return vm.connected(); })) << vm.error().toStdString();
        GitHubConnectVM again(GitHubAccount::engine(), live.hooks());
        ASSERT_TRUE(checked(again));
        EXPECT_EQ(again.display(), "connected");
        again.disconnect();
        // The token is removed in the background. Without this wait the removal could come after
        // setToken() below and wipe the new token.
        GitHubConnectVM::settle();
        GitHub::setToken(live.github.validToken);  // connected as before
        GitHub::setLogin("octo");
        GitHubConnectVM third(GitHubAccount::engine(), live.hooks());
        third.setToken("ghp_not_a_real_token");
        third.saveToken();
        ASSERT_TRUE(pump([&] { return !third.error().isEmpty(); }));
        EXPECT_EQ(third.error(),
                  "That token didn't work: GitHub rejected the token. Reconnect GitHub in project settings.");
        GitHubConnectVM::settle();
        // Neither half of the stored account may change: the refused paste leaves both the token
        // and the login as they were.
        EXPECT_EQ(GitHub::token(), live.github.validToken);
        EXPECT_EQ(GitHub::login(), "octo");
    }

    // The stand-in gh: signed out, its route says how to sign in; signed in, the card adopts its login.
    GitHub::disconnect();
    {
        GitHubConnectVM vm(GitHubAccount::engine(), live.hooks());
        // Starts the look for gh, whose answer arrives later, hence the pump on hasCLI().
        vm.appear();
        ASSERT_TRUE(pump([&] { return vm.hasCLI(); }));
        vm.useCLI();
        ASSERT_TRUE(pump([&] { return !vm.error().isEmpty(); }));
        EXPECT_EQ(vm.error(), "gh isn't signed in. Run `gh auth login` in a terminal, then try again.");
        EXPECT_FALSE(vm.connected());
        EXPECT_EQ(vm.display(), "choices");
        Files::writeAtomically(live.h.home.home() + "/.config/gh/hosts.yml",
                               "github.com:\n    oauth_token: " + live.github.validToken + "\n    user: octo\n");
        vm.useCLI();
        ASSERT_TRUE(pump([&] { return vm.connected(); })) << vm.error().toStdString();
        EXPECT_EQ(vm.error(), "");
        EXPECT_EQ(vm.accountText(), "Connected as octo");
    }
    // This file holds the token in plain text because the test put it there, so it has to go
    // before the disk search at the end.
    std::filesystem::remove(live.h.home.home() + "/.config/gh/hosts.yml");

    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Text::contains(out, live.github.validToken));
    for (const auto& t : live.toasts)
        EXPECT_FALSE(Text::contains((t.title + t.subtitle.value_or("")).toStdString(), live.github.validToken));
    // The token is still stored at this point, so the searches around this line look for a secret
    // that is really in use.
    EXPECT_EQ(SecretStore::shared().read(GitHub::keychainService, "token"), live.github.validToken);
    // The login is kept in the plain preferences, which must hold the name without the token.
    EXPECT_FALSE(Text::contains(Defaults::standard().value("github.login").value_or(JSONValue()).dump(),
                                live.github.validToken));
    live.expectNoTokenOnDisk(live.github.validToken);
}

// Covers both ways to give a project its origin: creating a repository on the fake GitHub, then
// adding an existing bare one by address. In both, main must have been pushed, not just the remote
// recorded.
TEST(GitHubSettingsEndToEnd, CreateAndPushThenAddAnExistingOrigin) {
    Live live;
    ASSERT_TRUE(live.ok);
    GitHub::setToken(live.github.validToken);
    GitHub::setLogin("octo");
    live.h.makeRepository(live.h.project());
    auto store = live.h.open();
    ASSERT_TRUE(store->root());
    {
        AddRemoteVM vm(store.get(), RemoteSetup::engine(), [&](Toast t) { live.toasts.push_back(std::move(t)); });
        vm.appear();
        // The account is read on another thread, so the owner isn't known until this holds.
        ASSERT_TRUE(pump([&] { return vm.connected(); }));
        EXPECT_EQ(vm.owner(), "octo /");
        EXPECT_EQ(vm.name(), "my-app");
        // The blanks must be gone from the request: the body checked below has "my-app".
        vm.setName(" my-app ");
        vm.create();
        ASSERT_TRUE(pump([&] { return !vm.working(); }));
        EXPECT_EQ(vm.error(), "");
        ASSERT_EQ(live.toasts.size(), 1u);
        EXPECT_EQ(live.toasts[0].title, "Repository created");
        EXPECT_EQ(live.toasts[0].subtitle, QString("octo/my-app"));
        ASSERT_TRUE(live.toasts[0].action);
        // Runs the toast's button, which should open the new repository's page through the
        // recording opener.
        live.toasts[0].action();
        const GitHub::Remote created{GitHub::webHost(), "octo", "my-app", true};
        EXPECT_EQ(live.opened->urls.back().toStdString(), created.webURL());
        // The branch landed in the served bare repository.
        Shell::Options o;
        o.cwd = live.github.repository("octo", "my-app");
        // With --verify git fails when the ref is missing, so the exit status alone tells whether
        // the push arrived.
        EXPECT_TRUE(Shell::run("/usr/bin/git", {"rev-parse", "--verify", "-q", "refs/heads/main"}, o).ok());
        // at(0) throws if no create request was made, which fails the test here.
        auto body = JSONValue::parse(live.github.requestsTo("/user/repos").at(0).body);
        EXPECT_EQ(body["name"], "my-app");
        EXPECT_EQ(body["private"], true);
        EXPECT_EQ(body["description"], "My App, built with Pevra");
        // The store notices the new remote some time after the form has finished, so this is
        // pumped for.
        EXPECT_TRUE(pump([&] { return store->remote().has_value(); }));
    }

    // Another project: an existing repository by a file address.
    Harness other;
    other.makeRepository(other.project());
    std::string bare = other.dir / "elsewhere.git";
    Files::createDirectories(bare);
    git(bare, {"init", "-q", "--bare", "-b", "main"});
    auto second = other.open();
    // Drops the toast from the first half, since the wait below ends as soon as the list isn't
    // empty.
    live.toasts.clear();
    AddRemoteVM vm(second.get(), RemoteSetup::engine(), [&](Toast t) { live.toasts.push_back(std::move(t)); });
    vm.appear();
    // Blanks around the address are trimmed, as the toast's subtitle shows.
    vm.setUrl(QString::fromStdString(" file://" + bare + " "));
    vm.addExisting();
    // A refusal brings no toast, so the wait would run out and the form's error is printed as the
    // reason.
    ASSERT_TRUE(pump([&] { return !live.toasts.empty(); })) << vm.error().toStdString();
    EXPECT_EQ(live.toasts[0].title, "Origin added");
    EXPECT_EQ(live.toasts[0].subtitle, QString::fromStdString("file://" + bare));
    Shell::Options o;
    o.cwd = bare;
    EXPECT_TRUE(Shell::run("/usr/bin/git", {"rev-parse", "--verify", "-q", "refs/heads/main"}, o).ok());
    // The form, the second store and its harness are destroyed before the fixture's own wait runs,
    // so pool work that may still use them has to end here.
    GlobalPool::waitIdle(testkit::waitSeconds(30));
}
