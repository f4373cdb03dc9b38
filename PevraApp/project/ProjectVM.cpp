#include "project/ProjectVM.h"

#include "shell/AppDefaults.h"
#include "shell/GuiPost.h"
#include "platform/PlatformWords.h"
#include "support/Clock.h"
#include "support/PevraError.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <charconv>

namespace pevra {

namespace {

bool isIOSDevice(const SimDevice& d) { return Text::startsWith(d.name, "iPhone") || Text::startsWith(d.name, "iPad"); }

std::shared_future<void> readyFuture() {
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
}

}  // namespace

ProjectVM::LanguageServerHook& ProjectVM::languageServerHook() {
    static LanguageServerHook hook;
    return hook;
}

std::function<void()>& ProjectVM::openProjectSettings() {
    static std::function<void()> action;
    return action;
}

ProjectVM::ProjectVM(std::string folder, SessionRegistry& registry, std::shared_ptr<SessionFactory> factory,
                     AppDefaults* defaults, QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      registry_(registry),
      factory_(std::move(factory)),
      defaults_(defaults ? *defaults : AppDefaults::shared()),
      gui_(GuiPost::of(this)),
      log_(new LogList(this)),
      console_(new ConsoleList(this)),
      history_(new HistoryList(this)),
      stopping_(readyFuture()) {
    returnToScreen_ = storedBool("rebuild.returnToScreen").value_or(false);
    // Read only: the first assignment writes them back.
    scheme_ = storedString("scheme:" + folder_).value_or("");
    deviceName_ = storedString("device:" + folder_).value_or("");
    prepare();
}

// Releasing the model leaves a running session running; the owner stops it first. Work on its
// way back from workers and the session's threads is dropped from here on.
ProjectVM::~ProjectVM() {
    gui_->clear();
    unlistForImages();
}

std::optional<std::string> ProjectVM::storedString(const std::string& key) const {
    auto v = defaults_.value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> ProjectVM::storedBool(const std::string& key) const {
    auto v = defaults_.value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

void ProjectVM::setState(State state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged();
    emit runChanged();
}

void ProjectVM::setPendingStart(bool pending) {
    if (pendingStart_ == pending) return;
    pendingStart_ = pending;
    emit runChanged();
}

bool ProjectVM::canStart() const {
    return !pendingStart_ && (!session_ || state_ == State::stopped || state_ == State::failed);
}

bool ProjectVM::isRunning() const {
    return session_ && state_ != State::idle && state_ != State::failed && state_ != State::stopped;
}

// ---- Preparation ----

void ProjectVM::prepare() {
    if (!preparing_) {
        preparing_ = true;
        emit preparingChanged();
    }
    if (prepareError_) {
        prepareError_.reset();
        emit prepareErrorChanged();
        emit failureChanged();
    }
    // Only the newest preparation may land: an older one finishing late would undo it.
    const uint64_t generation = ++prepareGeneration_;
    gui_->run([this, gui = gui_, factory = factory_, folder = folder_, generation] {
        try {
            auto result = prepareSteps(*factory, folder);
            gui->post([this, generation, result = std::move(result)]() mutable { prepared(generation, std::move(result)); });
        } catch (const std::exception& e) {
            gui->post([this, generation, error = std::string(e.what())] { prepareFailed(generation, error); });
        }
    });
}

ProjectVM::Prepared ProjectVM::prepareSteps(SessionFactory& factory, const std::string& folder) {
    auto xcode = factory.activeXcode();
    if (!xcode) throw PevraError("no Xcode installed");
    std::vector<std::string> pieces;
    for (auto& piece : Text::split(xcode->version, '.'))
        if (!piece.empty()) pieces.push_back(piece);
    if (!pieces.empty()) {
        const std::string& first = pieces.front();
        int major = 0;
        auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), major);
        if (ec == std::errc() && end == first.data() + first.size() && major <= 15)
            throw PevraError("Xcode " + xcode->version + " is older than Pevra supports");
    }
    auto found = factory.prepare(folder);
    if (found.schemes.empty()) throw PevraError("the project has no schemes");
    if (std::none_of(found.devices.begin(), found.devices.end(), isIOSDevice))
        throw PevraError("no iOS simulator available");
    return {std::move(found.schemes), std::move(found.devices)};
}

void ProjectVM::prepared(uint64_t generation, Prepared result) {
    if (generation != prepareGeneration_) return;
    preparing_ = false;
    emit preparingChanged();
    if (schemes_ != result.schemes) {
        schemes_ = result.schemes;
        emit schemesChanged();
    }
    std::vector<SimDevice> offered;
    for (const auto& d : result.devices)
        if (isIOSDevice(d)) offered.push_back(d);
    if (devices_ != offered) {
        devices_ = std::move(offered);
        emit devicesChanged();
    }
    chooseScheme();
    chooseDevice(result.devices);
    if (prepareError_) {
        prepareError_.reset();
        emit prepareErrorChanged();
        emit failureChanged();
    }
}

void ProjectVM::chooseScheme() {
    const bool picked = storedBool("schemeUser:" + folder_).value_or(false);
    const bool known = std::find(schemes_.begin(), schemes_.end(), scheme_) != schemes_.end();
    if (!picked || scheme_.empty() || !known) setScheme(schemes_.front());
    const std::string noticed = "schemeNoticed:" + folder_;
    if (!picked && schemes_.size() >= 2 && !storedBool(noticed).value_or(false)) {
        defaults_.set(noticed, true);
        schemeNotice("Building with the " + scheme_ + " scheme",
                     std::to_string(schemes_.size()) + " schemes in this project. Click to pick another.", 8);
    }
}

void ProjectVM::chooseDevice(const std::vector<SimDevice>& all) {
    auto named = [&](const SimDevice& d) { return d.name == deviceName_; };
    if (!deviceName_.empty() && std::any_of(all.begin(), all.end(), named)) return;
    auto iPhone = [](const SimDevice& d) { return Text::startsWith(d.name, "iPhone"); };
    std::string chosen;
    auto booted = std::find_if(all.begin(), all.end(), [&](const SimDevice& d) { return iPhone(d) && d.state == "Booted"; });
    if (booted != all.end()) {
        chosen = booted->name;
    } else if (auto first = std::find_if(all.begin(), all.end(), iPhone); first != all.end()) {
        chosen = first->name;
    }
    setDeviceName(chosen);
}

void ProjectVM::prepareFailed(uint64_t generation, const std::string& error) {
    if (generation != prepareGeneration_) return;
    preparing_ = false;
    emit preparingChanged();
    if (prepareError_ != error) {
        prepareError_ = error;
        emit prepareErrorChanged();
        emit failureChanged();
    }
    append(LogEntry::Kind::error, QString::fromStdString("Couldn't read the project: " + error));
}

// ---- Starting ----

void ProjectVM::startWhenPrepared() {
    if (!canStart()) return;
    if (!schemes_.empty() && !deviceName_.empty()) {
        start();
        return;
    }
    setPendingStart(true);
    poll();
}

void ProjectVM::poll() {
    pollTimer_ = AppTimer::after(pollInterval, this, [this] {
        if (prepareError_) {
            setPendingStart(false);
        } else if (!schemes_.empty() && !deviceName_.empty()) {
            setPendingStart(false);
            start();
        } else {
            poll();
        }
    });
}

Session::Config ProjectVM::startConfig(const std::string& runtimeDylib) const {
    Session::Config c(folder_, scheme_.empty() ? std::nullopt : std::optional(scheme_),
                      deviceName_.empty() ? std::nullopt : std::optional(deviceName_), runtimeDylib);
    c.autoReload = autoReload_;
    c.autoRebuild = autoRebuild_;
    c.testSnapshotDelay = 0;
    c.returnToScreen = returnToScreen_;
    c.tryOtherSchemes = !storedBool("schemeUser:" + folder_).value_or(false);
    c.lightSimulators = storedBool("lightSimulators").value_or(true);
    // The session's messages name the rebuild as this platform's menu shows it.
    c.rebuildAction = "Rebuild (" + PlatformWords::shortcut("Ctrl+B") + ")";
    return c;
}

void ProjectVM::start() {
    if (!canStart()) return;
    if (cleaning) {
        startAfterClean = true;
        return;
    }
    auto dylib = factory_->runtimeDylib();
    if (!dylib) {
        append(LogEntry::Kind::error,
               QString("Pevra's runtime library is missing from the app, so nothing can hot reload. Reinstall Pevra from ") +
                   productAddress + ".");
        return;
    }
    const Session::Config config = startConfig(*dylib);
    if (session_) retire(std::exchange(session_, nullptr), false);

    auto port = factory_->make(config);
    session_ = port;
    buildLogPath_ = port->stateDir() + "/build.log";
    if (lastError_) {
        lastError_.reset();
        emit lastErrorChanged();
        emit failureChanged();
    }
    log_->clear();
    console_->clear();
    history_->clear();
    if (auto engine = port->engine()) registry_.add(engine);
    port->setOnEvent(sinkFor(port));
    setState(State::building);
    emit runChanged();

    // The start blocks until the app is ready; the worker keeps the session alive until then.
    startPending_ = true;
    failureHeld_ = false;
    auto started = std::make_shared<std::promise<void>>();
    starting_ = started->get_future().share();
    gui_->run([this, gui = gui_, port, started] {
        struct Returned {
            std::shared_ptr<std::promise<void>> promise;
            ~Returned() { promise->set_value(); }
        } returned{started};
        try {
            port->start();
            gui->post([this, port] {
                if (port == session_) startPending_ = false;
            });
        } catch (const std::exception& e) {
            gui->post([this, port, error = std::string(e.what())] { startFailed(port, error); });
        }
    });
}

void ProjectVM::startFailed(const std::shared_ptr<SessionPort>& port, const std::string& error) {
    // A start that was replaced or stopped meanwhile speaks for no run the window shows.
    if (port != session_) return;
    startPending_ = false;
    if (lastError_ != error) {
        lastError_ = error;
        emit lastErrorChanged();
        emit failureChanged();
    }
    append(LogEntry::Kind::error, QString::fromStdString(error));
    // Without a failed or stopped event first, the run would look busy forever and never start again.
    if (state_ != State::failed && state_ != State::stopped) handleState(State::failed);
    else if (std::exchange(failureHeld_, false) && state_ == State::failed && onStateChange) onStateChange(State::failed);
}

// ---- Stopping ----

void ProjectVM::retire(std::shared_ptr<SessionPort> old, bool waitForApp) {
    old->setOnEvent(nullptr);
    if (auto engine = old->engine()) registry_.remove(engine);
    // The engine's stop releases locks and ends the app: never on the GUI thread.
    // `stopping()` covers every stop so far: this one is done only once the one before is too.
    auto done = std::make_shared<std::promise<void>>();
    auto before = std::exchange(stopping_, done->get_future().share());
    // The stop makes a start still under way give up; it is over once that start has returned.
    auto started = std::exchange(starting_, {});
    GlobalPool::async([old = std::move(old), waitForApp, done, before, started] {
        try {
            old->stop(waitForApp);
        } catch (const std::exception&) {
            // A stop that fails has nothing left to stop; the run is over for the model either way.
        }
        if (started.valid()) started.wait();
        if (before.valid()) before.wait();
        done->set_value();
    });
}

void ProjectVM::stop(bool quitting) {
    if (session_) retire(std::exchange(session_, nullptr), quitting);
    startPending_ = failureHeld_ = false;
    setState(State::stopped);
    stopScreenshotTimer();
    emit runChanged();
}

// ---- Choices ----

void ProjectVM::setScheme(const std::string& scheme) {
    if (scheme_ != scheme) {
        scheme_ = scheme;
        emit schemeChanged();
    }
    defaults_.set("scheme:" + folder_, scheme);
}

void ProjectVM::setDeviceName(const std::string& name) {
    if (deviceName_ != name) {
        deviceName_ = name;
        emit deviceNameChanged();
    }
    defaults_.set("device:" + folder_, name);
}

void ProjectVM::configure(bool Session::Config::*field, bool on) {
    if (!session_) return;
    auto c = session_->config();
    c.*field = on;
    session_->setConfig(std::move(c));
}

void ProjectVM::setAutoReload(bool on) {
    if (autoReload_ != on) {
        autoReload_ = on;
        emit autoReloadChanged();
    }
    configure(&Session::Config::autoReload, on);
}

void ProjectVM::setAutoRebuild(bool on) {
    if (autoRebuild_ != on) {
        autoRebuild_ = on;
        emit autoRebuildChanged();
    }
    configure(&Session::Config::autoRebuild, on);
}

void ProjectVM::setReturnToScreen(bool on) {
    if (returnToScreen_ != on) {
        returnToScreen_ = on;
        emit returnToScreenChanged();
    }
    defaults_.set("rebuild.returnToScreen", on);
    configure(&Session::Config::returnToScreen, on);
}

void ProjectVM::setDisplayName(std::optional<std::string> name) {
    if (displayName_ == name) return;
    displayName_ = std::move(name);
    emit displayNameChanged();
}

void ProjectVM::setUnreadConsoleErrors(int count) {
    if (unreadConsoleErrors_ == count) return;
    unreadConsoleErrors_ = count;
    emit unreadConsoleErrorsChanged();
}

// ---- QML face ----

QStringList ProjectVM::schemesList() const {
    QStringList out;
    for (const auto& s : schemes_) out << QString::fromStdString(s);
    return out;
}

QVariantList ProjectVM::devicesList() const {
    QVariantList out;
    for (const auto& d : devices_)
        out << QVariantMap{{"udid", QString::fromStdString(d.udid)},
                           {"name", QString::fromStdString(d.name)},
                           {"state", QString::fromStdString(d.state)}};
    return out;
}

QStringList ProjectVM::modulesList() const {
    QStringList out;
    for (const auto& m : modules_) out << QString::fromStdString(m);
    return out;
}

namespace {
QStringList strings(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v) out << QString::fromStdString(s);
    return out;
}
QDateTime qdate(Session::Date d) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count());
}
}  // namespace

QVariant ProjectVM::heldValue() const {
    if (!held_) return {};
    return QVariantMap{{"since", qdate(held_->since)},
                       {"files", strings({held_->files.begin(), held_->files.end()})},
                       {"lastSave", qdate(held_->lastSave)}};
}

QVariant ProjectVM::pendingRebuildValue() const {
    if (!pendingRebuild_) return {};
    return QVariantMap{{"since", qdate(pendingRebuild_->since)},
                       {"files", strings(pendingRebuild_->files())},
                       {"reasons", strings(pendingRebuild_->reasons())}};
}

QVariant ProjectVM::relaunchAppliesValue() const {
    if (!relaunchApplies_) return {};
    return strings(*relaunchApplies_);
}

QDateTime ProjectVM::xcodeBuildShownDate() const { return xcodeBuildShown_ ? qdate(*xcodeBuildShown_) : QDateTime(); }

QVariant ProjectVM::reloadFailureValue() const {
    if (!reloadFailure_) return {};
    const auto& i = reloadFailure_->issue;
    return QVariantMap{{"file", QString::fromStdString(i.file.value_or(""))},
                       {"line", i.line ? QVariant(qint64(*i.line)) : QVariant()},
                       {"column", i.column ? QVariant(qint64(*i.column)) : QVariant()},
                       {"message", QString::fromStdString(i.message)},
                       {"location", QString::fromStdString(i.location().value_or(""))},
                       {"diagnostics", QString::fromStdString(reloadFailure_->diagnostics)},
                       {"logPath", QString::fromStdString(reloadFailure_->logPath.value_or(""))}};
}

QVariant ProjectVM::failureWordsValue() const {
    auto words = failureWords();
    if (!words) return {};
    return QVariantMap{{"title", QString::fromStdString(words->title)}, {"detail", QString::fromStdString(words->detail)}};
}

}  // namespace pevra
