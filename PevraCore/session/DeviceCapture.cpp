#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <sys/stat.h>

#include "session/DeviceControl.h"
#include "simbridge/SimBridge.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

namespace {

/// Degrees clockwise for the resizing tool, matching the turn of the framebuffer capture.
const char* sipsRotation(const std::string& orientation) {
    switch (DeviceSupport::orientationValue(orientation)) {
        case 2: return "180";
        case 3: return "270";
        case 4: return "90";
        default: return nullptr;
    }
}

}  // namespace

void DeviceControl::screenshot(const std::string& path, int maxHeight) {
    auto dev = values_.device();
    if (!dev) throw PevraError("no simulator yet");
    const std::string turned = orientation();
    if (framebufferShot(path, maxHeight, turned)) return;
    Simulator::screenshot(*dev, path);
    // A stuck resizing tool must not hold the request's thread; its failures leave the picture as it is.
    Shell::Options sips;
    sips.timeout = 30;
    try {
        if (const char* degrees = sipsRotation(turned))
            Shell::run("/usr/bin/sips", {"-r", degrees, path, "--out", path}, sips);
        if (maxHeight > 0) Shell::run("/usr/bin/sips", {"-Z", std::to_string(maxHeight), path, "--out", path}, sips);
    } catch (const std::exception&) {
        // The picture stays as simctl took it: unturned and full size beats none.
    }
}

bool DeviceControl::framebufferShot(const std::string& path, int maxHeight, const std::string& turned) {
    if (std::getenv("PEVRA_SIMCTL_SCREENSHOTS")) return false;
    auto dev = values_.device();
    if (!dev) return false;
    std::lock_guard g(displayLock_);
    try {
        if (framebuffer) {
            auto frame = framebuffer();
            return frame && DeviceSupport::writeCapture(*frame, turned, maxHeight, path);
        }
        if (displayUDID_ != dev->udid) {
            display_.reset();
            displayMissedAt_.reset();
            displayUDID_ = dev->udid;
        }
        if (display_ && !display_->surface()) display_.reset();
        if (!display_) {
            // A simulator without a readable display is not asked again for a while.
            auto now = std::chrono::system_clock::now();
            if (displayMissedAt_ && now - *displayMissedAt_ <= std::chrono::seconds(3)) return false;
            display_ = PevraSimDisplay::displayForUDID(dev->udid, DeviceSupport::bridgeDeveloperDir(), nullptr);
            if (display_) displayMissedAt_.reset();
            else displayMissedAt_ = now;
            if (!display_) return false;
        }
        display_->refresh();
        auto surface = display_->surface();
        if (!surface || surface->format != DeviceSupport::bgraFormat || surface->width < 2 || surface->height < 2 ||
            surface->bytesPerRow < surface->width * 4 || surface->offset < 0)
            return false;
        // Read in place: the surface is mapped for the one drawing step, never copied.
        const size_t length = size_t(surface->offset) + size_t(surface->bytesPerRow) * size_t(surface->height);
        struct stat facts {};
        // A file shorter than the surface says would fault on reading.
        if (::fstat(surface->fd, &facts) != 0 || size_t(facts.st_size) < length) return false;
        void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, surface->fd, 0);
        if (mapped == MAP_FAILED) return false;
        DeviceSupport::FrameSurface frame{surface->format, surface->width, surface->height, size_t(surface->bytesPerRow), {}};
        frame.view = static_cast<const uint8_t*>(mapped) + surface->offset;
        frame.viewSize = length - size_t(surface->offset);
        bool written = DeviceSupport::writeCapture(frame, turned, maxHeight, path);
        ::munmap(mapped, length);
        return written;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

std::string simctl(const std::optional<SimDevice>& dev, std::vector<std::string> arguments) {
    if (!dev) throw PevraError("no simulator yet");
    arguments.insert(arguments.begin() + 1, dev->udid);
    arguments.insert(arguments.begin(), "simctl");
    Shell::Options options;
    options.timeout = 60;
    auto r = Shell::xcrun(arguments, options);
    if (!r.ok()) throw PevraError(r.err);
    return r.out;
}

}  // namespace

std::string DeviceControl::appearance() const {
    return std::string(Text::trim(simctl(values_.device(), {"ui", "appearance"})));
}

void DeviceControl::setAppearance(bool dark) const {
    const std::string mode = dark ? "dark" : "light";
    simctl(values_.device(), {"ui", "appearance", mode});
    // Whoever set it (the window, an agent, the command line), the window shows what the phone has.
    values_.send(SessionTypes::Event::appearance(mode));
}

void DeviceControl::openURL(const std::string& url) const { simctl(values_.device(), {"openurl", url}); }

void DeviceControl::setSlowAnimations(bool on) const {
    const std::string key = "com.apple.UIKit.SimulatorSlowMotionAnimationState";
    simctl(values_.device(), {"spawn", "notifyutil", "-s", key, on ? "1" : "0", "-p", key});
}

}  // namespace pevra
