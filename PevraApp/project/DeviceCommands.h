#pragma once
#include "project/SessionPort.h"
#include "control/SessionRegistry.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pevra {

class GuiPost;
class PhoneScreen;
class RunActivity;

/// Commands to the running app and its simulator, as the phone's tools and menus send them: taps
/// and keys through the app's registry, requests with a reply, and the appearance switch.
class DeviceCommands : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    /// `folder` names the project in requests; failures go to `activity`'s log and the
    /// `screen` shows the answer.
    DeviceCommands(std::string folder, SessionRegistry& registry, const std::shared_ptr<SessionPort>& session,
                   std::shared_ptr<GuiPost> gui, RunActivity& activity, PhoneScreen& screen, QObject* parent);

    /// The reply of a control request, or what the registry answers; tests replace it.
    using Dispatch = std::function<JSONValue(SessionRegistry&, const JSONValue&)>;
    static Dispatch& dispatch();
    /// Fire and forget: a failure is logged unless `quiet`; the picture follows 0.25 s later.
    /// `answered` is told on the GUI thread once the app has answered (at once when it is not live).
    void forward(JSONValue request, bool quiet = false, std::function<void()> answered = {});
    /// With a reply, handed to `done` on the GUI thread (at once when the app is not live).
    void request(JSONValue request, std::function<void(JSONValue)> done);
    /// The request as `forward` (or `request`) sends it to the registry.
    JSONValue addressed(JSONValue request, bool forwarding) const;
    /// Ready or reloading.
    bool appLive() const;
    Q_INVOKABLE void forwardMap(const QVariantMap& request, bool quiet = false);
    /// Turns the simulator dark or light, whichever it is not; clicks in a row each turn it once.
    Q_INVOKABLE void toggleAppearance();
    /// The same, `done` told on the GUI thread once the simulator has answered (or at once when
    /// there is no device to ask).
    void toggleAppearanceThen(std::function<void()> done);
    /// Asks the simulator which appearance it has, for a run that starts on a device set earlier.
    void readAppearance();
    /// Whether the phone is dark, as it was last set from anywhere (this window, an agent, the
    /// command line) or read.
    bool darkMode() const { return darkMode_; }
    /// Takes the session's appearance events; false for every other event.
    bool take(const Session::Event& event);

    static constexpr double forwardShotDelay = 0.25;

signals:
    void darkModeChanged();

private:
    const std::string folder_;
    SessionRegistry& registry_;
    const std::shared_ptr<SessionPort>& session_;
    const std::shared_ptr<GuiPost> gui_;
    RunActivity& activity_;
    PhoneScreen& screen_;
    bool darkMode_ = false;
    /// A toggle reads the appearance and sets the other one: two at once would both read the same.
    const std::shared_ptr<std::mutex> appearanceTurn_ = std::make_shared<std::mutex>();
};

}  // namespace pevra
