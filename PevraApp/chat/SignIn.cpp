/*
 * Runs one login at a time and calls the stored waiters when it succeeds. Success is noticed in
 * two ways, by the login's own state callbacks and by a timer that asks the engine whether it is
 * logged in; both lead to succeeded(). A manual check() can lead there too. Replies come back
 * through post_, and endLogin() puts the shared state back to idle before the waiters run.
 */
#include "chat/SignIn.h"

#include "shell/AppTimer.h"
#include "shell/GuiPost.h"
#include "Theme/Toasts.h"
#include "shell/SetIfChanged.h"
#include "support/Text.h"


namespace pevra {

SignIn& SignIn::shared() {
    static SignIn* instance = new SignIn(ChatEngine::real());
    return *instance;
}

SignIn::SignIn(std::shared_ptr<ChatEngine> engine, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), post_(GuiPost::of(this)) {}

SignIn::~SignIn() {
    post_->clear();
    if (poll_) poll_->cancel();
    if (login_) login_->cancel();
}

void SignIn::setRunning(bool v) {
    setIfChanged(running_, v, this, &SignIn::runningChanged);
}
void SignIn::setUrl(std::optional<std::string> v) {
    setIfChanged(url_, std::move(v), this, &SignIn::urlChanged);
}
void SignIn::setNeedsCode(bool v) {
    setIfChanged(needsCode_, v, this, &SignIn::needsCodeChanged);
}
void SignIn::setError(std::optional<std::string> v) {
    setIfChanged(error_, std::move(v), this, &SignIn::errorChanged);
}
void SignIn::setCode(std::string code) {
    setIfChanged(code_, std::move(code), this, &SignIn::codeChanged);
}

void SignIn::start(QObject* owner, std::function<void()> waiter) {
    // The waiter is stored before the running test, so a chat that asks during a login joins it
    // instead of starting a second one.
    if (waiter) waiters_.push_back({owner, owner != nullptr, std::move(waiter)});
    if (running_) return;
    login_ = engine_->makeLogin();
    setRunning(true);
    setUrl(std::nullopt);
    setNeedsCode(false);
    setError(std::nullopt);
    // Held weakly, so the login's callback doesn't keep its own login alive, and so onState() can
    // tell which login a state came from.
    std::weak_ptr<AgentAuth::Login> weakLogin = login_;
    QPointer<SignIn> self = this;
    // Login states arrive on the main queue already; the post keeps them off a dead sign-in.
    login_->setOnState([self, weakLogin, post = post_](const AgentAuth::LoginState& s) {
        post->post([self, weakLogin, s] {
            if (self) self->onState(weakLogin.lock(), s);
        });
    });
    login_->start();
    if (poll_) poll_->cancel();
    ticks_ = 0;
    poll_ = AppTimer::every(pollInterval, this, [this] { tick(); });
}

void SignIn::onState(const std::shared_ptr<AgentAuth::Login>& from, const AgentAuth::LoginState& state) {
    // A state posted by an earlier login may arrive after a new one has replaced it, and must not
    // change the new one's state.
    if (!from || from != login_) return;
    using K = AgentAuth::LoginState::Kind;
    switch (state.kind) {
    case K::starting: break;
    case K::waitingForBrowser:
        // A state without an address keeps the one already shown.
        if (state.url) setUrl(state.url);
        setNeedsCode(false);
        break;
    case K::needsCode:
        if (state.url) setUrl(state.url);
        setNeedsCode(true);
        break;
    case K::failed:
        // The code step belonged to this sign-in: a new one starts from the browser again.
        setNeedsCode(false);
        setRunning(false);
        setError(state.text);
        // The waiters stay in the list after a failure, so a later successful login still runs
        // them.
        if (poll_) poll_->cancel();
        poll_.reset();
        break;
    case K::succeeded: succeeded(); break;
    }
}

void SignIn::tick() {
    ++ticks_;
    // An unknown login status counts as signed out.
    post_->run([engine = engine_] { return engine->loggedIn().value_or(false); },
               [this](bool in) {
                   // The answer arrives later, when the login may have ended already; testing
                   // running_ keeps the waiters' success from being handled twice.
                   if (in && running_) {
                       succeeded();
                   } else if (ticks_ > pollTicks && poll_) {
                       // With a 3 s interval and a limit of 100, the reply to tick 101, about 303
                       // s in, ends the polling. The login itself goes on, and its states are
                       // still handled.
                       poll_->cancel();
                       poll_.reset();
                   }
               });
}

void SignIn::endLogin() {
    if (poll_) poll_->cancel();
    poll_.reset();
    if (login_) login_->cancel();
    login_.reset();
    setRunning(false);
    setNeedsCode(false);
    setError(std::nullopt);
}

void SignIn::succeeded() {
    // The list is taken out first because a waiter may call start() and add to waiters_ while this
    // loop runs.
    auto taken = std::move(waiters_);
    waiters_.clear();
    // Ending the login before the waiters run lets a waiter that calls start() begin a fresh
    // login, as running_ is false by then.
    endLogin();
    Toast toast;
    toast.title = "Signed in to Claude Code";
    if (!taken.empty()) toast.subtitle = QStringLiteral("Sending your message again");
    toast.tint = "working";
    Toasts::shared().show(toast);
    for (auto& w : taken) {
        // A null owner alone is ambiguous: owned tells a waiter whose owner was destroyed from one
        // added without an owner, which still runs.
        if (w.owned && !w.owner) continue;  // its chat is gone
        if (w.fn) w.fn();
    }
}

void SignIn::submitCode() {
    const auto trimmed = std::string(Text::trim(code_));
    if (trimmed.empty()) return;
    if (login_) login_->submit(trimmed);
    setCode({});
}

void SignIn::check() {
    post_->run([engine = engine_] { return engine->loggedIn().value_or(false); },
               [this](bool in) {
                   if (in) {
                       succeeded();
                       return;
                   }
                   Toast toast;
                   toast.title = "Still signed out";
                   toast.subtitle = QStringLiteral("Finish signing in, then try again");
                   toast.icon = "person.crop.circle.badge.exclamationmark";
                   toast.tint = "review";
                   Toasts::shared().show(toast);
               });
}

void SignIn::cancel() {
    waiters_.clear();
    endLogin();
}

void SignIn::cancelFor(QObject* owner) {
    // Waiters whose owner no longer exists go too, while those added without an owner stay and
    // keep the login going.
    std::erase_if(waiters_, [owner](const Waiter& w) { return w.owned && (w.owner == owner || !w.owner); });
    if (waiters_.empty()) cancel();
}

}  // namespace pevra
