/*
 * Keeps what the setup page shows about the agent and refreshes it through background jobs. Each
 * job works on its own copy of the engine and hands one result to a handler, which alone writes
 * the fields and emits the single change signal. connecting_ and looking_ turn away a second run
 * until the first one's handler clears them. The browser sign-in lives in the host's SignIn
 * object, which may be absent; its state is read through and its signals are forwarded.
 */
#include "onboarding/AgentSetupVM.h"

#include "shell/Links.h"
#include "onboarding/OnboardingWork.h"
#include "chat/SignIn.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace pevra {

// The tests run from the earliest failure to the latest: registration failed, server not listed,
// server listed but not started. Only when all three pass does it say connected.
QString registrationMessage(const std::optional<std::string>& error,
                            const std::optional<DevEnvironment::Health>& health) {
    // A tool's output ends with a line break the message has no use for.
    if (error) return QString::fromStdString(*error).trimmed();
    if (!health)
        return "Added, but Claude Code isn't listing it yet. Try again, or run `claude mcp list` in a terminal.";
    if (!health->ok) return "Added, but Claude Code couldn't start it: " + QString::fromStdString(health->detail);
    return "Connected. Claude Code has Pevra's tools in every project.";
}

AgentSetupVM::AgentSetupVM(const OnboardingHost& host, OnboardingEngine engine, QObject* parent)
    : QObject(parent), host_(host), engine_(std::move(engine)), post_(GuiPost::of(this)) {
    // The sign-in properties are read straight from this object, so without the forwarding their
    // bindings would not be read again when it changes.
    if (host_.signIn) {
        connect(host_.signIn, &SignIn::runningChanged, this, &AgentSetupVM::changed);
        connect(host_.signIn, &SignIn::errorChanged, this, &AgentSetupVM::changed);
        connect(host_.signIn, &SignIn::needsCodeChanged, this, &AgentSetupVM::changed);
        connect(host_.signIn, &SignIn::urlChanged, this, &AgentSetupVM::changed);
    }
}

QString AgentSetupVM::authText() const {
    // Empty means the status has not been read yet, which differs from knowing that nobody is
    // signed in.
    if (!auth_) return {};
    if (!auth_->loggedIn) return "Not signed in to Claude Code";
    return auth_->account ? "Signed in as " + QString::fromStdString(*auth_->account) : QString("Signed in");
}

bool AgentSetupVM::signInRunning() const { return host_.signIn && host_.signIn->running(); }
bool AgentSetupVM::signInNeedsCode() const { return host_.signIn && host_.signIn->needsCode(); }
QString AgentSetupVM::signInError() const { return host_.signIn ? host_.signIn->errorQ() : QString(); }
QString AgentSetupVM::signInPage() const {
    // An address is given only while the sign-in runs, has named one, and Links::webAddress
    // accepts it; otherwise the text is empty.
    if (!host_.signIn || !host_.signIn->running() || !host_.signIn->url()) return {};
    auto page = Links::webAddress(QString::fromStdString(*host_.signIn->url()));
    return page ? page->toString() : QString();
}

void AgentSetupVM::lookForAgents(std::function<void(bool found)> then) {
    auto engine = engine_;
    lookUp<std::pair<std::optional<std::string>, DevEnvironment::Agent>>(
        *post_,
        [engine] {
            // Forgetting comes before the two lookups so that they search afresh. This function
            // may be unset, hence the test; claudePath and codex are called untested and must be
            // set.
            if (engine.forgetAgents) engine.forgetAgents();
            return std::make_pair(engine.claudePath(), engine.codex());
        },
        [this, then](std::pair<std::optional<std::string>, DevEnvironment::Agent> found) {
            codex_ = found.second;
            // A successful search puts the install help away; a failed one leaves it as it was.
            if (found.first) installHelp_ = false;
            claudePath_ = found.first;
            emit changed();
            // Called after the fields are set and announced, so the callback sees the new state.
            if (then) then(claudePath_.has_value());
        });
}

void AgentSetupVM::lookAgain() {
    if (looking_) return;
    looking_ = true;
    emit changed();
    lookForAgents([this](bool found) {
        looking_ = false;
        emit changed();
        // A find needs no toast, because lookForAgents() has already announced the new path.
        if (found || !host_.toast) return;
        Toast t;
        t.title = "Claude Code isn't installed yet";
        t.subtitle = "Install it, then look again.";
        t.icon = "magnifyingglass";
        t.tint = "review";
        t.duration = 3;
        host_.toast(std::move(t));
    });
}

void AgentSetupVM::appear() {
    auto engine = engine_;
    // This job and the one in refreshAuth() write different fields, so neither depends on the
    // other's result.
    lookUp<bool>(*post_, [engine] { return engine.claudeHasPevra(); }, [this](bool on) { assign(claudeConnected_, on); });
    refreshAuth();
}

void AgentSetupVM::refreshAuth() {
    auto engine = engine_;
    using Read = std::pair<std::optional<AgentAuth::Status>, std::optional<std::string>>;
    // Status and version check travel in one result but are assigned separately, so changed() may
    // come twice, once, or not at all when both equal the old values.
    lookUp<Read>(
        *post_, [engine] { return Read(engine.authStatus(), tooOldVersion(engine.claudeVersion(), engine.chatModel())); },
        [this](Read read) {
            assign(auth_, read.first);
            assign(cliTooOld_, read.second);
        });
}

void AgentSetupVM::connectClaude() {
    // Two registrations at once would interleave one's remove with the other's add.
    if (connecting_) return;
    connecting_ = true;
    agentMessage_ = "Connecting…";
    emit changed();
    auto engine = engine_;
    const std::string cli = host_.cliPath;
    using Outcome = std::pair<std::optional<std::string>, std::optional<DevEnvironment::Health>>;
    lookUp<Outcome>(
        *post_,
        [engine, cli] {
            Outcome o;
            o.first = engine.registerWithClaude(cli);
            // Health is asked for only after a successful registration. After a failure it stays
            // empty, and the message comes from the error alone.
            if (!o.first) o.second = engine.claudePevraHealth();
            return o;
        },
        [this](Outcome o) {
            connecting_ = false;
            // Being registered is not enough: a server that is missing from the list or could not
            // start counts as not connected.
            claudeConnected_ = !o.first && o.second && o.second->ok;
            agentMessage_ = registrationMessage(o.first, o.second);
            emit changed();
        });
}

void AgentSetupVM::signIn() {
    if (!host_.signIn || host_.signIn->running()) return;
    // The sign-in may finish after this object is gone; the guarded pointer then turns the
    // callback into a no-op.
    QPointer<AgentSetupVM> self(this);
    host_.signIn->start(this, [self] {
        if (self) self->refreshAuth();
    });
}

void AgentSetupVM::submitCode(const QString& code) {
    // A blank code is ignored, and the line breaks or spaces a pasted one may carry are trimmed
    // before it is passed on.
    if (!host_.signIn || code.trimmed().isEmpty()) return;
    host_.signIn->setCode(code.trimmed().toStdString());
    host_.signIn->submitCode();
}

void AgentSetupVM::signInInTerminal() {
    auto engine = engine_;
    // The terminal runner waits for the terminal: never on the GUI thread.
    lookUp<bool>(
        *post_,
        [engine] {
            // The returned true only gives lookUp a value to carry; the handler ignores it.
            if (engine.loginInTerminal) engine.loginInTerminal();
            return true;
        },
        [](bool) {});
}

void AgentSetupVM::openInstallPage() {
    // The help appears when the page could not be opened and goes away again when a later try
    // succeeds.
    Links::open(installLink, this, [this](bool opened) { assign(installHelp_, !opened); });
}

void AgentSetupVM::copyInstallCommand() { copy(installCommandText); }

void AgentSetupVM::copySignInPage() {
    if (const QString page = signInPage(); !page.isEmpty()) copy(page);
}

void AgentSetupVM::copy(const QString& text) {
    // A copy function from the host takes the place of the system clipboard.
    if (host_.copy) host_.copy(text);
    else if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    if (!host_.toast) return;
    Toast t;
    t.title = "Copied";
    t.subtitle = text;
    t.icon = "doc.on.doc";
    t.tint = "working";
    t.duration = 2;
    host_.toast(std::move(t));
}

}  // namespace pevra
