/*
 * Keeps the state behind the connectors page and turns stored health, the enabled set and a
 * running sign-in into row maps for the view. Service calls that may block run as jobs on post_,
 * and their results come back through post->post to lambdas that change the members and emit
 * changed. A sign-in passes from act or connectWithCredentials to connect, then through an add
 * when registering, and its states end up in onLoginState until it fails or succeeds. busy_ names
 * the one connector with an action under way and holds back actions on the others.
 */
#include "settings/ConnectorsVM.h"

#include "shell/GuiPost.h"
#include "shell/Links.h"
#include "Theme/Toasts.h"
#include "platform/Defaults.h"
#include "support/SerialQueue.h"

namespace pevra {

namespace {

// Adapts Connectors::Login to the ConnectorLogin interface. cancel removes the state callback
// before it stops the login, so that a state raised by the cancelling finds no listener.
class EngineLogin : public ConnectorLogin {
public:
    explicit EngineLogin(Connector c) : login_(Connectors::Login::create(std::move(c))) {}
    void start(std::function<void(const Connectors::LoginState&)> onState) override {
        login_->setOnState(std::move(onState));
        login_->start();
    }
    void cancel() override {
        login_->setOnState({});
        login_->cancel();
    }

private:
    std::shared_ptr<Connectors::Login> login_;
};

constexpr const char* cacheKey = "connectors.lastHealth";

}  // namespace

std::shared_ptr<ConnectorLogin> ConnectorService::login(const Connector& c) { return std::make_shared<EngineLogin>(c); }

namespace ConnectorsCache {

std::map<std::string, Connectors::Health> last() {
    std::map<std::string, Connectors::Health> out;
    auto v = Defaults::standard().value(cacheKey);
    if (!v || !v->is_object()) return out;
    for (const auto& [k, word] : v->items())
        if (!word.is_string()) return {};  // one value of another type: the whole map is unread
    // The pass above has checked every value's type, so get<std::string> meets strings only. A
    // string that healthFromRaw does not recognise drops just its own entry, unlike a value of
    // another type.
    for (const auto& [k, word] : v->items())
        if (auto h = Connectors::healthFromRaw(word.get<std::string>())) out[k] = *h;
    return out;
}

void setLast(const std::map<std::string, Connectors::Health>& health) {
    JSONValue dict = JSONValue::object();
    for (const auto& [k, h] : health) dict[k] = Connectors::rawValue(h);
    Defaults::standard().set(cacheKey, dict);
}

// An empty object counts as stored, so a check that found no connectors still makes checked_ true
// the next time the page is built.
bool stored() {
    auto v = Defaults::standard().value(cacheKey);
    return v && v->is_object();
}

}  // namespace ConnectorsCache

ConnectorsVM::ConnectorsVM(std::shared_ptr<ConnectorService> service, std::function<void(Toast)> toast, QObject* parent)
    : QObject(parent), service_(std::move(service)), toast_(std::move(toast)), post_(GuiPost::of(this)) {
    // Starts from the stored states so that rows can show something before a new check. The
    // constructor starts no check itself; that takes a call to refresh.
    health_ = ConnectorsCache::last();
    checked_ = ConnectorsCache::stored();
    enabled_ = service_->enabled();
}

ConnectorsVM::~ConnectorsVM() {
    // Posted lambdas use a raw this, so pending ones must be dropped before the members go.
    post_->clear();
    // A sign-in left running would hold the callback port and open the browser for nobody.
    if (login_) login_->cancel();
}

std::pair<QString, QString> ConnectorsVM::statusOf(Connectors::Health h, bool checked,
                                                   const std::optional<Connectors::LoginState>& login) {
    using K = Connectors::LoginState::Kind;
    // Only the two states in progress override the health. A failed or succeeded login falls
    // through to the switch, as does having no login at all.
    if (login && login->kind == K::starting) return {QString::fromUtf8("Starting\u2026"), "text3"};
    if (login && login->kind == K::waitingForBrowser) return {QString::fromUtf8("Approve in the browser\u2026"), "review"};
    switch (h) {
        case Connectors::Health::connected: return {"Connected", "working"};
        case Connectors::Health::needsSignIn: return {"Sign-in needed", "review"};
        case Connectors::Health::failed: return {"Not reachable", "review"};
        case Connectors::Health::unknown: return {checked ? QString() : QString::fromUtf8("Checking\u2026"), "text3"};
        case Connectors::Health::notAdded: break;
    }
    return {QString(), "text3"};
}

// An id missing from health_ means different things before and after a check. With only "a" in the
// map, "b" is notAdded once checked_ is true, but unknown while it is false, which statusOf shows
// as "Checking…".
Connectors::Health ConnectorsVM::effective(const std::string& id) const {
    if (auto it = health_.find(id); it != health_.end()) return it->second;
    return checked_ ? Connectors::Health::notAdded : Connectors::Health::unknown;
}

QVariantList ConnectorsVM::rows() const {
    using H = Connectors::Health;
    QVariantList out;
    for (const auto& c : Connectors::catalog()) {
        H h = effective(c.id);
        std::optional<Connectors::LoginState> login;
        // loginState_ keeps its last value after a sign-in ends, so it counts only while login_ is
        // set, and only for the row that login belongs to.
        if (login_ && loginID_ == c.id) login = loginState_;
        auto [status, tint] = statusOf(h, checked_, login);
        QString action;
        // The order matters: a busy row shows the spinner whatever its health. An unset busy_
        // equals no id. The last branch waits for checked_, so a row of unknown state offers no
        // "connect" before the first check.
        if (busy_ == c.id)
            action = "spinner";
        else if (h == H::needsSignIn || h == H::failed)
            action = "signIn";
        else if (h == H::connected)
            action = "signOut";
        else if (checked_)
            action = "connect";
        // A connector that needs sign-in or cannot be reached still counts as added: it keeps its
        // switch and does not show the credentials panel.
        bool added = h == H::connected || h == H::needsSignIn || h == H::failed;
        out << QVariantMap{
            {"id", QString::fromStdString(c.id)},
            {"title", QString::fromStdString(c.title)},
            {"detail", QString::fromStdString(c.detail)},
            {"symbol", QString::fromStdString(c.symbol)},
            {"status", status},
            {"statusTint", tint},
            {"showSwitch", added},
            {"on", enabled_.count(c.id) > 0},
            {"action", action},
            // One action at a time: the other rows wait while one runs.
            {"actionsEnabled", !busy_ || *busy_ == c.id},
            {"needsCredentials", c.needsClientCredentials},
            {"panel", c.needsClientCredentials && showSetup_ && !added},
            {"setupNote", QString::fromStdString(c.setupNote().value_or(""))},
        };
    }
    return out;
}

void ConnectorsVM::setClientID(const QString& v) {
    if (v != clientID_) clientID_ = v, emit credentialsChanged();
}
void ConnectorsVM::setClientSecret(const QString& v) {
    if (v != clientSecret_) clientSecret_ = v, emit credentialsChanged();
}

const Connector* ConnectorsVM::find(const std::string& id) const {
    for (const auto& c : Connectors::catalog())
        if (c.id == id) return &c;
    return nullptr;
}

void ConnectorsVM::toast(Toast t) const { Toasts::showThrough(toast_, std::move(t)); }

void ConnectorsVM::refresh() {
    // The job holds its own shared copies of post_ and service_, so it can finish after the page
    // is gone. It only passes this along; the posted lambda is what uses it.
    post_->run([post = post_, service = service_, this] {
        auto health = service->health();
        ConnectorsCache::setLast(health);  // a durable write: never on the GUI thread
        post->post([this, health] {
            // The new map replaces the old one whole, so a connector missing from it turns to
            // notAdded instead of keeping its former state.
            health_ = health;
            checked_ = true;
            emit changed();
        });
    });
}

void ConnectorsVM::setOn(const QString& id, bool on) {
    if (on)
        enabled_.insert(id.toStdString());
    else
        enabled_.erase(id.toStdString());
    service_->setEnabled(enabled_);
    emit changed();
}

// Takes the button labels, such as "Sign in", not the codes that rows puts under "action", such as
// "signIn". An unknown id or label does nothing.
void ConnectorsVM::act(const QString& id, const QString& action) {
    const Connector* c = find(id.toStdString());
    // The busy connector itself gets through, so a sign-in that hangs in the browser can be
    // started again; connect then cancels the earlier one.
    if (!c || (busy_ && *busy_ != c->id)) return;
    if (action == "Connect") {
        // For these connectors "Connect" only opens or closes the setup panel. The add happens
        // later, through connectWithCredentials.
        if (c->needsClientCredentials) {
            showSetup_ = !showSetup_;
            emit changed();
            return;
        }
        return connect(*c, true);
    }
    // Registering is false here because the connector is already added and only the login has to
    // run.
    if (action == "Sign in") return connect(*c, false);
    if (action == "Sign out" || action == "Remove") {
        bool removing = action == "Remove";
        busy_ = c->id;
        emit changed();
        post_->run([post = post_, service = service_, connector = *c, removing, this] {
            if (removing)
                service->remove(connector);
            else
                service->logout(connector);
            post->post([this, connector, removing] { finishQuiet(connector, removing); });
        });
    }
}

// Runs after a sign-out or removal. Clearing busy_ first frees the other rows at once, while the
// row's new state arrives later with refresh. A removal also reads the enabled set again in case
// the service changed it.
void ConnectorsVM::finishQuiet(const Connector&, bool removing) {
    busy_.reset();
    if (removing) enabled_ = service_->enabled();
    emit changed();
    refresh();
}

void ConnectorsVM::connectWithCredentials(const QString& id) {
    const Connector* c = find(id.toStdString());
    if (c && credentialsFilled() && (!busy_ || *busy_ == c->id)) connect(*c, true);
}

// Starts a sign-in, adding the connector first when registering is true. An earlier error is
// cleared here, so error_ speaks of the latest attempt.
void ConnectorsVM::connect(const Connector& c, bool registering) {
    if (login_) login_->cancel();  // never two sign-ins on the one callback port
    login_.reset();
    error_.reset();
    busy_ = c.id;
    emit changed();
    // Copied before the job starts, so the job never reads the text fields' members. Both stay
    // empty for a connector that needs no credentials.
    std::optional<std::string> id, secret;
    if (c.needsClientCredentials) id = clientID_.toStdString(), secret = clientSecret_.toStdString();
    post_->run([post = post_, service = service_, c, registering, id, secret, this] {
        // An empty value means success; otherwise it holds the error text. Without registering it
        // stays empty and the sign-in follows directly.
        std::optional<std::string> failure;
        if (registering) failure = service->add(c, id, secret);
        post->post([this, c, failure] {
            if (failure) {
                busy_.reset();
                error_ = QString::fromStdString(c.title + ": " + *failure);
                emit changed();
                return;
            }
            login_ = service_->login(c);
            loginID_ = c.id;
            // Set before start, so the row reads "Starting…" even before the login reports its
            // first state.
            loginState_ = Connectors::LoginState::starting();
            emit changed();
            auto post = post_;
            // The callback is handed to the login itself, so a shared pointer in it could keep the
            // login alive through its own callback. The weak one also lets the posted lambda tell
            // whether this login is still the current one.
            std::weak_ptr<ConnectorLogin> login = login_;
            login_->start([post, login, c, this](const Connectors::LoginState& s) {
                post->post([this, login, c, s] {
                    // A cancelled or replaced sign-in reports nothing.
                    if (auto l = login.lock(); l && l == login_) onLoginState(c, s);
                });
            });
        });
    });
}

void ConnectorsVM::onLoginState(const Connector& c, const Connectors::LoginState& s) {
    using K = Connectors::LoginState::Kind;
    loginState_ = s;
    switch (s.kind) {
        case K::starting: break;
        case K::waitingForBrowser:
            if (s.url) Links::open(QString::fromStdString(*s.url));
            break;
        case K::failed:
            // Dropping login_ also makes any later queued state of this login fail the check in
            // connect. The caller's locked pointer keeps the object alive until this method
            // returns.
            busy_.reset();
            login_.reset();
            error_ = QString::fromStdString(c.title + ": " + s.text);
            // Health is read again after a failure too, since an add may have gone through before
            // the login failed.
            refresh();
            break;
        case K::succeeded: {
            busy_.reset();
            login_.reset();
            // A new sign-in switches the connector on without a further step by the user, and the
            // set is handed to the service at once.
            enabled_.insert(c.id);
            service_->setEnabled(enabled_);
            showSetup_ = false;
            Toast t;
            t.title = QString::fromStdString(c.title + " connected");
            t.subtitle = "On for new sessions";
            t.icon = "checkmark";
            t.tint = "working";
            t.duration = 2.6;
            toast(std::move(t));
            refresh();
            break;
        }
    }
    emit changed();
}

}  // namespace pevra
