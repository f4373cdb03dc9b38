#pragma once
// The stand-in simulator's device set, for benchmarks that run a session.
#include <string>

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

}  // namespace pevra::bench
