/*
 * Runs a project's commands on pool workers and brings their results back through the GUI queue.
 * Commands pass a liveness check and are given a project address, then a worker hands them to the
 * shared dispatcher and posts the reply, which may log a warning or schedule a new screenshot.
 * Appearance changes and build cleaning take the same route from worker to posted result. The
 * latest screenshots sit in a locked map shared by the models, so image lookups need no access to
 * a model.
 */
#include "project/ProjectVM.h"
#include "control/ControlWire.h"

#include "shell/GuiPost.h"
#include "support/SerialQueue.h"

#include <QJsonDocument>

#include <mutex>

namespace pevra {

// Returns a reference to one function shared by all models, so assigning to it changes where both
// forward() and request() send their commands.
ProjectVM::Dispatch& ProjectVM::dispatch() {
    static Dispatch fn = [](SessionRegistry& registry, const JSONValue& request) { return registry.handle(request); };
    return fn;
}

bool ProjectVM::appLive() const {
    if (!session_) return false;
    const State s = session_->state();
    // A reloading app still counts as live, so commands are let through during a reload.
    return s == State::ready || s == State::reloading;
}

// Fills in what the caller left out. A folder of "/work/Shop" gives the project "Shop", and a
// folder with no slash is used whole. A project already named in the request is kept.
JSONValue ProjectVM::addressed(JSONValue request, bool forwarding) const {
    if (!request.is_object()) request = JSONValue::object();
    request["screenshot"] = false;
    // Forwarded commands never ask for the tree, since forward() reads only the status. Other
    // requests keep the caller's choice and default to false.
    if (forwarding || !request.contains("tree")) request["tree"] = false;
    if (!request.contains("project")) {
        const auto slash = folder_.find_last_of('/');
        request["project"] = slash == std::string::npos ? folder_ : folder_.substr(slash + 1);
    }
    return request;
}

// The callback runs on every path: at once, on the caller's thread, when the app isn't live,
// otherwise from the GUI queue after the reply is handled. Quiet only suppresses the warning for a
// failed reply.
void ProjectVM::forward(JSONValue request, bool quiet, std::function<void()> answered) {
    if (!appLive()) {
        if (answered) answered();
        return;
    }
    // The pool grows while its workers block, so a command never waits behind a slow screenshot.
    // The registry outlives every model; the model itself may be gone when the reply comes.
    gui_->run([this, gui = gui_, &registry = registry_, request = addressed(std::move(request), true), quiet,
                       answered = std::move(answered)] {
        JSONValue reply = dispatch()(registry, request);
        gui->post([this, reply = std::move(reply), quiet, answered] {
            const auto status = ControlWire::Status::fromJSON(reply);
            if (!status.ok && !quiet) append(LogEntry::Kind::warning, QString::fromStdString(status.error.value_or("action failed")));
            if (onScreen && !liveStreaming) shotLater(forwardShotDelay);
            if (answered) answered();
        });
    });
}

void ProjectVM::forwardMap(const QVariantMap& request, bool quiet) {
    forward(JSONValue::parse(QJsonDocument::fromVariant(request).toJson().toStdString()), quiet);
}

// When the app isn't live, done is called before this returns, so callers must be ready for an
// immediate answer.
void ProjectVM::request(JSONValue request, std::function<void(JSONValue)> done) {
    if (!appLive()) {
        done(ControlWire::failure("the app isn't running"));
        return;
    }
    gui_->run([gui = gui_, &registry = registry_, request = addressed(std::move(request), false), done = std::move(done)] {
        JSONValue reply = dispatch()(registry, request);
        gui->post([reply = std::move(reply), done] { done(reply); });
    });
}

void ProjectVM::shotLater(double seconds) {
    // The timer dies with the model; the handle need not be kept.
    AppTimer::after(seconds, this, [this] { takeScreenshot(); });
}

void ProjectVM::toggleAppearance() { toggleAppearanceThen({}); }

void ProjectVM::toggleAppearanceThen(std::function<void()> done) {
    // The simulator tool's appearance commands need a device: before one is picked, nothing to do.
    if (!session_ || !session_->device()) {
        if (done) done();
        return;
    }
    gui_->run([this, gui = gui_, port = session_, done = std::move(done)] {
        std::string current;
        try {
            current = port->appearance();
        } catch (const std::exception&) {
            // An unreadable appearance counts as light, so the toggle then asks for dark.
            current = "light";
        }
        const bool dark = current != "dark";
        try {
            port->setAppearance(dark);
            gui->post([this, dark, done] {
                // The callback runs before darkMode_ is updated, so it still sees the old value.
                if (done) done();
                if (darkMode_ == dark) return;
                darkMode_ = dark;
                emit darkModeChanged();
            });
        } catch (const std::exception& e) {
            gui->post([this, error = std::string(e.what()), done] {
                if (done) done();
                append(LogEntry::Kind::warning, QString::fromStdString("appearance: " + error));
            });
        }
    });
}

void ProjectVM::cleanBuildFolder() {
    stop(false);
    // A second call during a clean still stops the app but queues no second clean.
    if (cleaning) return;
    cleaning = true;
    gui_->run([this, gui = gui_, factory = factory_, folder = folder_] {
        factory->cleanBuildFolder(folder);
        gui->post([this] {
            cleaning = false;
            append(LogEntry::Kind::info, "Cleaned build folder; Start will do a full build");
            if (startAfterClean) {
                // Cleared before start() so that one request leads to one start.
                startAfterClean = false;
                start();
            }
        });
    });
}

void ProjectVM::setAgentDriving(bool on) {
    if (agentDriving_ == on) return;
    agentDriving_ = on;
    emit agentDrivingChanged();
}

void ProjectVM::noteAgentActivity(const QString& action) {
    if (agentAction_ != action) {
        agentAction_ = action;
        emit agentActionChanged();
    }
    setAgentDriving(true);
    // Without this, an earlier timer could end the driving state while the agent is still active.
    // Each action restarts the full idle delay.
    if (agentIdleTimer_) agentIdleTimer_->cancel();
    agentIdleTimer_ = AppTimer::after(agentIdleDelay, this, [this] { setAgentDriving(false); });
}

// ---- The image provider's lookup ----

namespace {
/// The latest picture of every model that has one, copied so a QML loader thread may read it.
std::mutex imagesLock;
// Callers must hold imagesLock for as long as they use the map or an iterator into it.
std::map<QString, QImage>& images() {
    static std::map<QString, QImage> all;
    return all;
}
}  // namespace

void ProjectVM::listForImages() {
    std::lock_guard g(imagesLock);
    images()[id_.toString(QUuid::WithoutBraces)] = screenshot_;
}

void ProjectVM::unlistForImages() {
    std::lock_guard g(imagesLock);
    images().erase(id_.toString(QUuid::WithoutBraces));
}

// The timestamp changes the source with each new picture, so QML sees a new address and loads it
// again. It is empty until a screenshot has been taken.
QString ProjectVM::screenshotSource() const {
    if (!screenshotDate_) return {};
    return id_.toString(QUuid::WithoutBraces) + '/' + QString::number(screenshotDate_->toMSecsSinceEpoch());
}

QImage ProjectVM::screenshotFor(const QString& source) {
    std::lock_guard g(imagesLock);
    // Only the part before the first slash is the key: "ab12/1700" looks up "ab12". The newest
    // picture is returned even for an older timestamp, and a null image if the model isn't listed.
    auto it = images().find(source.section('/', 0, 0));
    return it != images().end() ? it->second : QImage();
}

}  // namespace pevra
