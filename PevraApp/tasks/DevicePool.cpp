/*
 * Keeps the simulators last handed to `arrived` and picks a task's device from them. Each list
 * replaces the one before it whole.
 */
#include "tasks/DevicePool.h"

#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "tasks/SimulatorList.h"

namespace pevra {

void DevicePool::setBooted(int booted) {
    setIfChanged(booted_, booted, this, &DevicePool::bootedChanged);
}

void DevicePool::arrived(std::vector<SimDevice> devices) {
    known_ = std::move(devices);
    // Set even for an empty list, so from then on `chooseDevice` decides.
    listed_ = true;
}

std::string DevicePool::choose(const std::vector<std::string>& inUse, const std::optional<std::string>& preferred) const {
    if (!listed_) return preferred.value_or("");
    return chooseDevice(known_, inUse, preferred);
}

void DevicePool::shutDown(const std::string& device) {
    GuiPost::of(this)->run([device] { SimulatorList::shutDownClone(device); });
}

}  // namespace pevra
