#pragma once
// What the benchmarks that run a session share: the stand-in device and the session's reload marks.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "session/Session.h"
#include "support/Files.h"

namespace pevra::bench {

/// A shut-down "iPhone 16" of iOS 18.5 in the stand-in simulator's device set under `home`.
inline void addStandinDevice(const std::string& home, const std::string& udid) {
    const std::string folder = home + "/Library/Developer/CoreSimulator/Devices/" + udid;
    Files::createDirectories(folder + "/data");
    Files::writeAtomically(folder + "/device.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                           "<key>UDID</key><string>" + udid + "</string>\n"
                           "<key>name</key><string>iPhone 16</string>\n"
                           "<key>deviceType</key><string>com.apple.CoreSimulator.SimDeviceType.iPhone-16</string>\n"
                           "<key>runtime</key><string>com.apple.CoreSimulator.SimRuntime.iOS-18-5</string>\n"
                           "<key>state</key><integer>1</integer>\n</dict></plist>\n");
}

/// When the latest save reached the change intake and when its inject command went out, as the
/// session reports them.
struct ReloadMarks {
    using Steady = std::chrono::steady_clock;
    std::mutex lock;
    std::optional<Steady::time_point> intake, inject;

    void attach(Session& session) {
        session.reloadTiming = [this](std::string_view point) {
            std::lock_guard g(lock);
            (point == "intake" ? intake : inject) = Steady::now();
        };
    }
    void reset() {
        std::lock_guard g(lock);
        intake.reset();
        inject.reset();
    }
};

}  // namespace pevra::bench
