#include "session/Session.h"

namespace pevra {

void Session::bootSimulator(const SimDevice& device, const std::shared_ptr<RunHandle>& handle) {
    Config c = config();
    // Pevra's own clones boot lighter; a device whose state cannot be read is trimmed too.
    if (device.isPevraOwned() && SimulatorServices::supports(device.runtime) &&
        Simulator::isBooted(device.udid) != std::optional<bool>(true)) {
        if (c.lightSimulators && !servicesPlan)
            servicesPlan = SimulatorServices::plan(SimulatorServices::namesUsed(c.folder, 20000));
        auto note = SimulatorServices::prepare(device, c.lightSimulators ? servicesPlan : std::nullopt);
        if (note) send(Event::info(*note));
    }
    std::weak_ptr<Session> weak = weak_from_this();
    Simulator::boot(device, handle, [weak](const std::string& line) {
        if (auto self = weak.lock()) self->send(Event::info(line));
    });
}

}  // namespace pevra
