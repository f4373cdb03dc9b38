#pragma once
#include "simulator/Simulator.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// The simulators a project's tasks run on: the devices last listed and how many of Pevra's own
/// are booted. It never lists on the GUI thread: until the first list lands it has none.
class DevicePool : public QObject {
    Q_OBJECT
    Q_PROPERTY(int booted READ booted NOTIFY bootedChanged)

public:
    using QObject::QObject;

    int booted() const { return booted_; }
    void setBooted(int booted);
    const std::vector<SimDevice>& known() const { return known_; }
    bool listed() const { return listed_; }
    void arrived(std::vector<SimDevice> devices);
    /// The device for a task when `inUse` are taken; before the first list: `preferred` or "".
    std::string choose(const std::vector<std::string>& inUse, const std::optional<std::string>& preferred) const;
    /// Shuts a device's clone down, off the GUI thread.
    void shutDown(const std::string& device);

signals:
    void bootedChanged();

private:
    std::vector<SimDevice> known_;
    bool listed_ = false;
    int booted_ = 0;
};

}  // namespace pevra
