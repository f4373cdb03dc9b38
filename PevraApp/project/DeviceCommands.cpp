/*
 * Sends control requests to the running app and appearance changes to its simulator without
 * blocking the GUI thread. A request is completed by addressed, handed to the registry on a
 * worker, and its answer is posted back to the log, the screen or the caller's callback.
 * Appearance work goes to the session port instead, one piece at a time under a shared mutex. The
 * dark flag changes in those posted callbacks and in take, which hears of changes through session
 * events.
 */
#include "project/DeviceCommands.h"
#include "control/ControlWire.h"

#include "shell/GuiPost.h"
#include "project/PhoneScreen.h"
#include "project/RunActivity.h"
#include "shell/SetIfChanged.h"

#include <QJsonDocument>

namespace pevra {

DeviceCommands::DeviceCommands(std::string folder, SessionRegistry& registry, const std::shared_ptr<SessionPort>& session,
                               std::shared_ptr<GuiPost> gui, RunActivity& activity, PhoneScreen& screen, QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      registry_(registry),
      session_(session),
      gui_(std::move(gui)),
      activity_(activity),
      screen_(screen) {}

// Returns a reference to one function shared by all models, so replacing it changes the whole
// process, not a single model.
DeviceCommands::Dispatch& DeviceCommands::dispatch() {
    static Dispatch fn = [](SessionRegistry& registry, const JSONValue& request) { return registry.handle(request); };
    return fn;
}

bool DeviceCommands::appLive() const {
    if (!session_) return false;
    const auto s = session_->state();
    return s == Session::State::ready || s == Session::State::reloading;
}

// Forwarding drops even a tree the caller asked for, since forward reads only the status; request
// keeps the caller's choice. A project already named stays, otherwise the folder's last part is
// used: /work/Shop gives Shop.
JSONValue DeviceCommands::addressed(JSONValue request, bool forwarding) const {
    if (!request.is_object()) request = JSONValue::object();
    request["screenshot"] = false;
    if (forwarding || !request.contains("tree")) request["tree"] = false;
    if (!request.contains("project")) {
        const auto slash = folder_.find_last_of('/');
        request["project"] = slash == std::string::npos ? folder_ : folder_.substr(slash + 1);
    }
    return request;
}

void DeviceCommands::forward(JSONValue request, bool quiet, std::function<void()> answered) {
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
            if (!status.ok && !quiet)
                activity_.append(LogEntry::Kind::warning, QString::fromStdString(status.error.value_or("action failed")));
            // A failed reply gets its picture too, but only while stills are on view.
            if (screen_.showsStills()) screen_.shotLater(forwardShotDelay);
            if (answered) answered();
        });
    });
}

void DeviceCommands::forwardMap(const QVariantMap& request, bool quiet) {
    forward(JSONValue::parse(QJsonDocument::fromVariant(request).toJson().toStdString()), quiet);
}

void DeviceCommands::request(JSONValue request, std::function<void(JSONValue)> done) {
    if (!appLive()) {
        done(ControlWire::failure("the app isn't running"));
        return;
    }
    // Unlike forward, this neither logs a failure nor asks for a picture: the reply, good or bad,
    // goes whole to the callback.
    gui_->run([gui = gui_, &registry = registry_, request = addressed(std::move(request), false), done = std::move(done)] {
        JSONValue reply = dispatch()(registry, request);
        gui->post([reply = std::move(reply), done] { done(reply); });
    });
}

void DeviceCommands::toggleAppearance() { toggleAppearanceThen({}); }

void DeviceCommands::toggleAppearanceThen(std::function<void()> done) {
    // The simulator tool's appearance commands need a device: before one is picked, nothing to do.
    if (!session_ || !session_->device()) {
        if (done) done();
        return;
    }
    gui_->run([this, gui = gui_, port = session_, turn = appearanceTurn_, done = std::move(done)] {
        // Held across both the read and the set: of two quick clicks on a light phone, the first
        // sets dark and the second then reads dark and sets light. The captured shared pointer
        // keeps the mutex alive even if the model goes first.
        std::lock_guard g(*turn);
        std::string current;
        try {
            current = port->appearance();
        } catch (const std::exception&) {
            // An unreadable appearance counts as light, so the toggle then tries dark.
            current = "light";
        }
        const bool dark = current != "dark";
        try {
            port->setAppearance(dark);
            gui->post([this, dark, done] {
                // The callback runs before the flag changes, so whatever it does is in place when
                // darkModeChanged is heard. After a failed set the flag stays as it was.
                if (done) done();
                setIfChanged(darkMode_, dark, this, &DeviceCommands::darkModeChanged);
            });
        } catch (const std::exception& e) {
            gui->post([this, error = std::string(e.what()), done] {
                if (done) done();
                activity_.append(LogEntry::Kind::warning, QString::fromStdString("appearance: " + error));
            });
        }
    });
}

void DeviceCommands::readAppearance() {
    if (!session_ || !session_->device()) return;
    gui_->run([this, gui = gui_, port = session_, turn = appearanceTurn_] {
        // Taking the same turn, and posting while still holding it, means a value read before a
        // toggle is also posted before that toggle's result and cannot overwrite it.
        std::lock_guard g(*turn);
        try {
            const bool dark = port->appearance() == "dark";
            gui->post([this, dark] { setIfChanged(darkMode_, dark, this, &DeviceCommands::darkModeChanged); });
        } catch (const std::exception&) {
            // A simulator that cannot say keeps the last appearance shown.
        }
    });
}

bool DeviceCommands::take(const Session::Event& event) {
    if (event.kind != Session::Event::Kind::appearance) return false;
    // Event text other than dark counts as light.
    setIfChanged(darkMode_, event.text == "dark", this, &DeviceCommands::darkModeChanged);
    return true;
}

}  // namespace pevra
