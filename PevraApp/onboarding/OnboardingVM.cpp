#include "OnboardingVM.h"

#include "AppDefaults.h"
#include "AppModel.h"
#include "AppPaths.h"
#include "GuiPost.h"
#include "OpenProject.h"
#include "Links.h"
#include "SignIn.h"
#include "Toasts.h"
#include "support/SerialQueue.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace pevra {

namespace {

bool sameXcodes(const std::vector<DevEnvironment::Xcode>& a, const std::vector<DevEnvironment::Xcode>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].version != b[i].version || a[i].build != b[i].build) return false;
    return true;
}

}  // namespace

QString registrationMessage(const std::optional<std::string>& error,
                            const std::optional<DevEnvironment::Health>& health) {
    // A tool's output ends with a line break the message has no use for.
    if (error) return QString::fromStdString(*error).trimmed();
    if (!health)
        return "Added, but Claude Code isn't listing it yet. Try again, or run `claude mcp list` in a terminal.";
    if (!health->ok) return "Added, but Claude Code couldn't start it: " + QString::fromStdString(health->detail);
    return "Connected. Claude Code has Pevra's tools in every project.";
}

OnboardingVM::Host OnboardingVM::appHost(AppModel& model) {
    Host h;
    h.defaults = &AppDefaults::shared();
    QPointer<AppModel> m(&model);
    h.dismiss = [m] {
        if (m) m->setShowOnboarding(false);
    };
    h.open = [m](const std::string& folder) {
        if (m) openWithCheckout(m->projects(), folder);
    };
    h.toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    h.cliPath = AppPaths::cliPath();
    h.runtimeDylib = AppPaths::runtimeDylib();
    h.signIn = &SignIn::shared();
    return h;
}

OnboardingVM::OnboardingVM(Host host, OnboardingEngine engine, QObject* parent)
    : QObject(parent), host_(std::move(host)), engine_(std::move(engine)),
      checkQueue_(SerialQueue::create("pevra.onboarding.checks")) {
    if (host_.signIn) {
        connect(host_.signIn, &SignIn::runningChanged, this, &OnboardingVM::stateChanged);
        connect(host_.signIn, &SignIn::errorChanged, this, &OnboardingVM::stateChanged);
        connect(host_.signIn, &SignIn::needsCodeChanged, this, &OnboardingVM::stateChanged);
    }
}

OnboardingVM::OnboardingVM(QObject* parent)
    : OnboardingVM(AppModel::shared() ? appHost(*AppModel::shared()) : Host{}, OnboardingEngine::real(), parent) {}

OnboardingVM::~OnboardingVM() = default;

template <class R>
void OnboardingVM::background(std::function<R()> work, std::function<void(R)> done) {
    QPointer<OnboardingVM> self(this);
    GlobalPool::async([self, work = std::move(work), done = std::move(done)] {
        auto result = std::make_shared<R>();
        try {
            *result = work();
        } catch (const std::exception&) {
            // The engine's look-ups answer "nothing" rather than throw; an escape reads the same.
        }
        GuiPost::toGui(self, [done, result] { done(std::move(*result)); });
    });
}

// ---- State read by the views ----

QVariantList OnboardingVM::xcodes() const {
    QVariantList list;
    for (const auto& x : xcodes_)
        list.push_back(QVariantMap{{"path", QString::fromStdString(x.path)},
                                   {"title", QString::fromStdString(x.name() + " " + x.version + " (" + x.build + ")")}});
    return list;
}

QVariantList OnboardingVM::checks() const {
    QVariantList list;
    for (const auto& c : checks_)
        list.push_back(QVariantMap{{"id", QString::fromStdString(c.id)},
                                   {"title", QString::fromStdString(c.title)},
                                   {"ok", c.ok},
                                   {"detail", QString::fromStdString(c.detail)},
                                   {"fix", c.fix ? QVariant(QString::fromStdString(*c.fix)) : QVariant()}});
    return list;
}

bool OnboardingVM::required() const {
    for (const auto& c : checks_)
        if (!c.ok && (c.id == "xcode" || c.id == "xcodebuild")) return true;
    return false;
}

QString OnboardingVM::authText() const {
    if (!auth_) return {};
    if (!auth_->loggedIn) return "Not signed in to Claude Code";
    return auth_->account ? "Signed in as " + QString::fromStdString(*auth_->account) : QString("Signed in");
}

bool OnboardingVM::signInRunning() const { return host_.signIn && host_.signIn->running(); }
bool OnboardingVM::signInNeedsCode() const { return host_.signIn && host_.signIn->needsCode(); }
QString OnboardingVM::signInError() const { return host_.signIn ? host_.signIn->errorQ() : QString(); }

bool OnboardingVM::continueEnabled() const { return !(step_ == 1 && (checking_ || required())); }

QString OnboardingVM::hint() const {
    if (step_ != 1) return {};
    if (checking_) return "Checking Xcode…";
    if (required()) return "Pevra needs a working Xcode first (see above).";
    return {};
}

QString OnboardingVM::lastButtonTitle() const {
    if (chosenFolder_) return "Open project";
    if (sampleAvailable_) return "Open the sample app";
    return "Finish";
}

// ---- Navigation and the end ----

void OnboardingVM::appear() {
    loadXcodes();
    int start = 0;
    if (host_.defaults) start = int(host_.defaults->number("onboardingStartStep", 0));
    setStep(start);
    lookForAgents();
    auto engine = engine_;
    background<bool>([engine] { return engine.sampleAvailable(); }, [this](bool on) { assign(sampleAvailable_, on); });
}

void OnboardingVM::lookForAgents(std::function<void(bool found)> then) {
    auto engine = engine_;
    background<std::pair<std::optional<std::string>, DevEnvironment::Agent>>(
        [engine] {
            if (engine.forgetAgents) engine.forgetAgents();
            return std::make_pair(engine.claudePath(), engine.codex());
        },
        [this, then](std::pair<std::optional<std::string>, DevEnvironment::Agent> found) {
            codex_ = found.second;
            if (found.first) installHelp_ = false;
            claudePath_ = found.first;
            emit stateChanged();
            if (then) then(claudePath_.has_value());
        });
}

void OnboardingVM::lookAgain() {
    lookForAgents([this](bool found) {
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

void OnboardingVM::setStep(int step) {
    if (step == step_) return;
    step_ = step;
    emit stateChanged();
    // The agent section's own work runs each time the setup step comes on screen.
    if (step_ == 1) agentAppear();
}

void OnboardingVM::back() {
    if (!showBack()) return;
    assign(direction_, -1);
    setStep(step_ - 1);
}

void OnboardingVM::forward() {
    if (!showContinue() || !continueEnabled()) return;
    assign(direction_, 1);
    setStep(step_ + 1);
}

void OnboardingVM::lastButton() {
    if (showContinue() || installingSample_) return;
    if (!chosenFolder_ && sampleAvailable_) {
        // The flow ends once the installation returns, with its folder or, after the toast, none.
        QPointer<OnboardingVM> self(this);
        useSample([self] {
            if (self) self->finish(self->chosenFolder_);
        });
        return;
    }
    finish(chosenFolder_);
}

void OnboardingVM::finish(const std::optional<std::string>& folder) {
    if (host_.defaults) host_.defaults->set("onboardingDone", true);
    if (host_.dismiss) host_.dismiss();
    if (folder && host_.open) host_.open(*folder);
}

// ---- Xcode and the checks ----

void OnboardingVM::loadXcodes() {
    auto engine = engine_;
    using Found = std::pair<std::vector<DevEnvironment::Xcode>, std::optional<DevEnvironment::Xcode>>;
    background<Found>([engine] { return Found(engine.installedXcodes(), engine.activeXcode()); },
                      [this](Found found) { xcodesLoaded(std::move(found.first), std::move(found.second)); });
}

void OnboardingVM::xcodesLoaded(std::vector<DevEnvironment::Xcode> list, std::optional<DevEnvironment::Xcode> active) {
    if (!sameXcodes(xcodes_, list)) {
        xcodes_ = std::move(list);
        emit stateChanged();
    }
    QString selected;
    if (active) selected = QString::fromStdString(active->path);
    else if (!xcodes_.empty()) selected = QString::fromStdString(xcodes_.front().path);
    // On the setup step the picker sees the new selection as a pick of its own.
    if (selected != selectedXcode_ && step_ == 1) pickXcode(selected);
    else assign(selectedXcode_, selected);
    std::optional<DeveloperDirChange> change;
    for (const auto& x : xcodes_)
        if (x.path == selectedXcode_.toStdString()) {
            change = DeveloperDirChange{x.developerDir()};
            break;
        }
    runChecks(change);
}

int OnboardingVM::selectedXcodeIndex() const {
    for (size_t i = 0; i < xcodes_.size(); ++i)
        if (QString::fromStdString(xcodes_[i].path) == selectedXcode_) return int(i);
    return -1;
}

void OnboardingVM::pickXcode(const QString& path) {
    if (path == selectedXcode_) return;
    selectedXcode_ = path;
    emit stateChanged();
    DeveloperDirChange change;
    for (const auto& x : xcodes_)
        if (x.path == path.toStdString()) {
            change.folder = x.developerDir();
            break;
        }
    runChecks(change);
}

void OnboardingVM::runChecks(std::optional<DeveloperDirChange> change) {
    assign(checking_, true);
    const unsigned generation = ++checkGeneration_;
    auto engine = engine_;
    auto dylib = host_.runtimeDylib;
    QPointer<OnboardingVM> self(this);
    checkQueue_->async([self, engine, dylib, change, generation] {
        auto rows = std::make_shared<std::vector<DevEnvironment::Check>>();
        try {
            if (change) engine.setDeveloperDir(change->folder);
            *rows = engine.runChecks(dylib);
        } catch (const std::exception&) {
            // A run that could not finish shows no rows, as a run that found nothing would.
        }
        GuiPost::toGui(self, [self, rows, generation] {
            // An older run's answer is for an Xcode no longer picked.
            if (generation != self->checkGeneration_) return;
            self->checking_ = false;
            self->checks_ = std::move(*rows);
            emit self->stateChanged();
        });
    });
}

// ---- The agent section ----

void OnboardingVM::agentAppear() {
    auto engine = engine_;
    background<bool>([engine] { return engine.claudeHasPevra(); }, [this](bool on) { assign(claudeConnected_, on); });
    refreshAuth();
}

void OnboardingVM::refreshAuth() {
    auto engine = engine_;
    using Read = std::pair<std::optional<AgentAuth::Status>, std::optional<std::string>>;
    background<Read>(
        [engine] { return Read(engine.authStatus(), tooOldVersion(engine.claudeVersion(), engine.chatModel())); },
        [this](Read read) {
            assign(auth_, read.first);
            assign(cliTooOld_, read.second);
        });
}

void OnboardingVM::connectClaude() {
    // Two registrations at once would interleave one's remove with the other's add.
    if (connecting_) return;
    connecting_ = true;
    agentMessage_ = "Connecting…";
    emit stateChanged();
    auto engine = engine_;
    const std::string cli = host_.cliPath;
    using Outcome = std::pair<std::optional<std::string>, std::optional<DevEnvironment::Health>>;
    background<Outcome>(
        [engine, cli] {
            Outcome o;
            o.first = engine.registerWithClaude(cli);
            if (!o.first) o.second = engine.claudePevraHealth();
            return o;
        },
        [this](Outcome o) {
            connecting_ = false;
            claudeConnected_ = !o.first && o.second && o.second->ok;
            agentMessage_ = registrationMessage(o.first, o.second);
            emit stateChanged();
        });
}

void OnboardingVM::signIn() {
    if (!host_.signIn || host_.signIn->running()) return;
    QPointer<OnboardingVM> self(this);
    host_.signIn->start(this, [self] {
        if (self) self->refreshAuth();
    });
}

void OnboardingVM::submitCode(const QString& code) {
    if (!host_.signIn || code.trimmed().isEmpty()) return;
    host_.signIn->setCode(code.trimmed().toStdString());
    host_.signIn->submitCode();
}

void OnboardingVM::signInInTerminal() {
    auto engine = engine_;
    // The terminal runner waits for the terminal: never on the GUI thread.
    background<bool>(
        [engine] {
            if (engine.loginInTerminal) engine.loginInTerminal();
            return true;
        },
        [](bool) {});
}

void OnboardingVM::openInstallPage() {
    Links::open(installLink, this, [this](bool opened) { assign(installHelp_, !opened); });
}

void OnboardingVM::copyInstallCommand() {
    if (host_.copy) host_.copy(installCommandText);
    else if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(installCommandText);
    if (!host_.toast) return;
    Toast t;
    t.title = "Copied";
    t.subtitle = installCommandText;
    t.icon = "doc.on.doc";
    t.tint = "working";
    t.duration = 2;
    host_.toast(std::move(t));
}

// ---- The first project ----

void OnboardingVM::useSample(std::function<void()> then) {
    if (installingSample_) return;
    assign(installingSample_, true);
    auto engine = engine_;
    using Outcome = std::pair<std::optional<std::string>, std::string>;
    background<Outcome>(
        [engine] {
            try {
                return Outcome(engine.installSample(), {});
            } catch (const std::exception& e) {
                return Outcome(std::nullopt, e.what());
            }
        },
        [this, then](Outcome o) {
            installingSample_ = false;
            if (o.first) chosenFolder_ = o.first;
            emit stateChanged();
            if (!o.first && host_.toast) {
                Toast t;
                t.title = "Couldn't set up the sample app";
                t.subtitle = QString::fromStdString(o.second);
                t.icon = "exclamationmark";
                t.tint = "review";
                t.duration = 5;
                host_.toast(std::move(t));
            }
            if (then) then();
        });
}

void OnboardingVM::choose(const QUrl& url) {
    if (url.isEmpty()) return;
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    while (path.endsWith('/') && path.size() > 1) path.chop(1);
    if (path.isEmpty()) return;
    const QString suffix = QFileInfo(path).suffix();
    const bool project = suffix == "xcodeproj" || suffix == "xcworkspace";
    assign(chosenFolder_, std::optional<std::string>((project ? QFileInfo(path).path() : path).toStdString()));
}

}  // namespace pevra
