/*
 * Runs the GitHub account card: it shows the stored account and leads through signing in by device
 * code, pasted token or gh's login. All three ways end in finish(), which sets the connected
 * state, starts the installation check and shows the toast. The first account read and the token,
 * gh and disconnect changes share one serial queue, while the device flow and the other lookups
 * run through post_. Jobs work on copies and post their answers back, where checking_, flow_ and
 * the cancel flags decide whether a late one still counts.
 */
#include "settings/project/GitHubConnectVM.h"

#include "shell/GuiPost.h"
#include "shell/Links.h"
#include "Theme/Toasts.h"
#include "git/Worktrees.h"
#include "shell/SetIfChanged.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace pevra {

// Tells only that a gh program was found; whether it is signed in comes out when useCLI() runs.
bool GitHubAccount::hasCLI() { return Worktrees::which({"gh"}).has_value(); }

namespace {
// Changes of the stored account (store, adopt, disconnect) in the order they were asked for.
SerialQueue& accountQueue() {
    // Static, so every card in the process shares the one queue and the order holds across cards.
    static auto queue = SerialQueue::create("pevra.github.account");
    return *queue;
}
}  // namespace

void GitHubConnectVM::settle() {
    // An empty job run in turn: it returns once the jobs queued earlier are done. The answers they
    // posted may still be waiting for delivery.
    accountQueue().sync([] {});
}

GitHubConnectVM::GitHubConnectVM(std::shared_ptr<GitHubAccount> account, Hooks hooks, QObject* parent)
    : QObject(parent), account_(std::move(account)), hooks_(std::move(hooks)), post_(GuiPost::of(this)) {
    // The keyring may take a second or more to answer: read behind the account changes asked
    // for before, never on the caller's thread.
    accountQueue().async([post = post_, account = account_, this] {
        auto login = account->login();
        const bool connected = account->isConnected();
        post->post([this, login, connected] {
            if (!checking_) return;
            checking_ = false;
            login_ = login;
            connected_ = connected;
            emit changed();
        });
    });
}

GitHubConnectVM::~GitHubConnectVM() {
    post_->clear();
    if (cancelled_) cancelled_->store(true);  // a flow still polling stops at its next look
}

// The order is the priority. A device code obtained while the first account read is still out
// shows as "code", not "checking", and a connected account hides both.
QString GitHubConnectVM::display() const {
    if (connected_) return "connected";
    if (code_) return "code";
    if (checking_) return "checking";
    return account_->hasOAuthApp() ? "choices" : "tokenOnly";
}

QString GitHubConnectVM::accountText() const {
    if (login_ && !login_->empty()) return "Connected as " + QString::fromStdString(*login_);
    return "Connected";
}

void GitHubConnectVM::setPasting(bool on) {
    setIfChanged(pasting_, on, this, &GitHubConnectVM::changed);
}

void GitHubConnectVM::setToken(const QString& text) {
    setIfChanged(token_, text, this, &GitHubConnectVM::tokenChanged);
}

bool GitHubConnectVM::saveEnabled() const { return !Text::trim(token_.toStdString(), " \t").empty(); }

void GitHubConnectVM::toast(Toast t) const { Toasts::showThrough(hooks_.toast, std::move(t)); }

void GitHubConnectVM::appear() {
    post_->run([account = account_] { return account->hasCLI(); },
        [this](bool found) { setIfChanged(hasCLI_, found, this, &GitHubConnectVM::changed); });
}

void GitHubConnectVM::startDeviceFlow() {
    if (cancelled_) cancelled_->store(true);  // the flow before this one is over for the card
    // A new flag for each flow. Setting the old one back to false instead would let an earlier
    // flow that is still polling carry on.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    cancelled_ = cancelled;
    unsigned flow = ++flow_;
    waiting_ = true;
    error_.reset();
    emit changed();
    // Two answers on the way (the code, then the login), so the step posts them itself.
    post_->run([post = post_, account = account_, cancelled, flow, this] {
        // Called only within this job, so it may capture by reference; the function it posts
        // outlives the job and therefore copies what it needs.
        auto fail = [&](const std::string& text) {
            post->post([this, flow, cancelled, text] {
                if (flow != flow_) return;  // a newer flow owns the card
                waiting_ = false;
                code_.reset();
                // A failure after cancel() resets the card without an error text, since stopping
                // was what the person asked for.
                if (!cancelled->load()) error_ = QString::fromStdString(text);
                emit changed();
            });
        };
        GitHub::DeviceCode code;
        try {
            code = account->startDeviceFlow();
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        post->post([this, flow, code] {
            // Both checks are needed: a restart advances flow_, but cancel() only sets the flag,
            // so a code arriving after it still has the current number.
            if (flow != flow_ || (cancelled_ && cancelled_->load())) return;
            code_ = code;
            emit changed();
            if (hooks_.copy)
                hooks_.copy(QString::fromStdString(code.userCode));
            else if (auto* clipboard = QGuiApplication::clipboard())
                clipboard->setText(QString::fromStdString(code.userCode));
            Links::open(QString::fromStdString(code.verificationURL));
        });
        try {
            // Polls the flag captured for this flow; cancelled_ belongs to the main thread and may
            // already point to a newer flow's flag.
            std::string login = account->finishDeviceFlow(code, [cancelled] { return cancelled->load(); });
            post->post([this, flow, login] {
                if (flow == flow_) finish(login);
            });
        } catch (const std::exception& e) {
            fail(e.what());
        }
    });
}

void GitHubConnectVM::cancel() {
    if (cancelled_) cancelled_->store(true);
    code_.reset();
    waiting_ = false;
    emit changed();
}

void GitHubConnectVM::openVerification() {
    if (code_) Links::open(QString::fromStdString(code_->verificationURL));
}

void GitHubConnectVM::saveToken() {
    // Checked before it is stored: a refused candidate leaves the stored token alone. The field
    // is emptied at once so the secret stays nowhere on screen.
    std::string candidate(Text::trim(token_.toStdString(), " \t\r\n"));
    token_.clear();
    emit tokenChanged();
    error_.reset();
    emit changed();
    accountQueue().async([post = post_, account = account_, candidate, this] {
        // An empty failure after both steps means checked and stored. A refused token never
        // reaches storeToken, and its message gets a prefix; a storage error is shown as it
        // stands.
        std::string login, failure;
        try {
            login = account->checkToken(candidate);
        } catch (const std::exception& e) {
            failure = std::string("That token didn't work: ") + e.what();
        }
        if (failure.empty()) {
            try {
                account->storeToken(candidate);
            } catch (const std::exception& e) {
                failure = e.what();  // no secret store: the token is kept nowhere
            }
        }
        post->post([this, login, failure] {
            if (!failure.empty()) {
                error_ = QString::fromStdString(failure);
                emit changed();
                return;
            }
            // Only success closes the paste field; after a failure it stays open for another try.
            pasting_ = false;
            finish(login);
        });
    });
}

void GitHubConnectVM::useCLI() {
    error_.reset();
    emit changed();
    accountQueue().async([post = post_, account = account_, this] {
        std::string storeError;
        bool ok = account->adoptCLIToken(&storeError);
        // A login that cannot be read becomes empty: the account still counts as connected, the
        // toast has no subtitle and accountText() says just "Connected".
        std::string login = ok ? account->login().value_or("") : "";
        post->post([this, ok, login, storeError] {
            if (ok) return finish(login);
            // An empty storeError means gh had no login to take over; otherwise the text tells why
            // its token could not be stored.
            error_ = storeError.empty()
                         ? QString("gh isn't signed in. Run `gh auth login` in a terminal, then try again.")
                         : QString::fromStdString(storeError);
            emit changed();
        });
    });
}

void GitHubConnectVM::finish(const std::string& login) {
    // Cleared so that the constructor's account read, if it is delivered after this, cannot
    // overwrite the new login.
    checking_ = false;
    waiting_ = false;
    code_.reset();
    login_ = login;
    connected_ = true;
    emit changed();
    checkInstallation();
    Toast t;
    t.title = "GitHub connected";
    if (!login.empty()) t.subtitle = "as " + QString::fromStdString(login);
    t.icon = "checkmark";
    t.tint = "working";
    t.duration = 2.6;
    toast(std::move(t));
}

void GitHubConnectVM::checkInstallation() {
    post_->run([account = account_] { return account->hasInstallation(); },
        [this](auto answer) {
            // May hold no value when the answer is unknown. showInstallWarning() asks for a
            // definite false, so neither that nor the initial true raises the warning.
            installed_ = answer;
            emit changed();
        });
}

void GitHubConnectVM::disconnect() {
    // The card shows the account as gone at once, while the stored one is removed in turn, after
    // any save queued before. Clearing checking_ keeps a late first read from bringing the login
    // back.
    checking_ = false;
    connected_ = false;
    login_.reset();
    emit changed();
    accountQueue().async([account = account_] { account->disconnect(); });  // the keyring may block
}

void GitHubConnectVM::install() { Links::open(QString::fromStdString(account_->installURL())); }
void GitHubConnectVM::createToken() { Links::open(QString::fromStdString(account_->newTokenURL())); }

}  // namespace pevra
