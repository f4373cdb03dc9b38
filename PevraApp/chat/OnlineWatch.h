#pragma once
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

class AppTimer;

/// Watches whether the machine is online, once the first offline failure asks for it, and sends
/// the waiting turns of every chat again when the connection returns. Qt's network information
/// where its back end answers; otherwise the default route in /proc/net/route, read every 5 s
/// off the GUI thread. GUI thread.
class OnlineWatch : public QObject {
    Q_OBJECT
public:
    static constexpr double routePollInterval = 5.0;

    static OnlineWatch& shared();
    explicit OnlineWatch(QObject* parent = nullptr);
    ~OnlineWatch() override;

    /// Starts watching; later calls do nothing. It is never stopped.
    void start();
    bool started() const { return started_; }
    bool wasOnline() const { return wasOnline_; }

    /// One reading of the connection: on a change to online, every chat waiting for the network
    /// sends its failed turn again.
    void report(bool online);

    /// Whether /proc/net/route's text holds a default route (destination 0 on an interface up).
    static bool hasDefaultRoute(const std::string& routeTable);
    /// Tests: the reading used instead of the system's (nullptr: the system's).
    void setProbe(std::function<std::optional<bool>()> probe) { probe_ = std::move(probe); }

private:
    void pollRoute();

    bool started_ = false;
    bool wasOnline_ = false;
    std::shared_ptr<AppTimer> poll_;
    std::function<std::optional<bool>()> probe_;
};

}  // namespace pevra
