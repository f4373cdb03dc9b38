#pragma once
// A temporary device set for the stand-in simctl: devices are written straight into
// ~/Library/Developer/CoreSimulator/Devices so each test states exactly what exists.
#include "TestKit.h"
#include "platform/Paths.h"
#include "simulator/Simulator.h"
#include "support/Files.h"
#include "support/Json.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Text.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

namespace pevra::testkit {

inline const std::string kIOS185 = "com.apple.CoreSimulator.SimRuntime.iOS-18-5";
inline const std::string kIOS175 = "com.apple.CoreSimulator.SimRuntime.iOS-17-5";
inline const std::string kIPhone16 = "com.apple.CoreSimulator.SimDeviceType.iPhone-16";
inline const std::string kIPhone16Pro = "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro";

class DeviceSet {
public:
    DeviceSet() { Files::createDirectories(Paths::simulatorDevices()); }
    /// Ends the daemons of every booted device.
    ~DeviceSet() {
        Shell::Options o;
        o.timeout = 30;
        Shell::xcrun({"simctl", "shutdown", "all"}, o);
    }

    /// Adds a device record; `booted` sets state 3 (without a daemon), `lastBooted` an ISO date.
    std::string add(const std::string& name, const std::string& type = kIPhone16, const std::string& runtime = kIOS185,
                    bool booted = false, const std::optional<std::string>& lastBooted = std::nullopt) {
        std::string udid = fmt::format("00000000-0000-4000-8000-{:012d}", ++count_);
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\"><dict>\n";
        xml += "<key>UDID</key><string>" + udid + "</string>\n";
        xml += "<key>name</key><string>" + name + "</string>\n";
        xml += "<key>deviceType</key><string>" + type + "</string>\n";
        xml += "<key>runtime</key><string>" + runtime + "</string>\n";
        xml += std::string("<key>state</key><integer>") + (booted ? "3" : "1") + "</integer>\n";
        if (lastBooted) xml += "<key>lastBootedAt</key><date>" + *lastBooted + "</date>\n";
        xml += "</dict></plist>\n";
        Files::writeAtomically(Paths::simulatorDevices() + "/" + udid + "/device.plist", xml);
        Files::createDirectories(Paths::simulatorDevices() + "/" + udid + "/data");
        return udid;
    }

    /// Adds a clone and boots it with simctl, daemon and all.
    SimDevice addBooted(const std::string& name = "iPhone 16" + Simulator::ownedSuffix) {
        auto udid = add(name);
        EXPECT_TRUE(Shell::xcrun({"simctl", "boot", udid}).ok());
        return find(udid);
    }

    static SimDevice find(const std::string& udid) {
        for (const auto& d : Simulator::allDevices())
            if (d.udid == udid) return d;
        ADD_FAILURE() << "no device " << udid;
        return {};
    }

    /// The simctl calls made so far, each as its argument list.
    static std::vector<std::vector<std::string>> calls() {
        std::vector<std::vector<std::string>> out;
        auto text = Files::read(Paths::home() + "/Library/Logs/CoreSimulator/simctl-calls.log");
        if (!text) return out;
        for (const auto& line : Text::split(*text, '\n')) {
            auto v = Json::parse(line);
            if (v && v->contains("args")) out.push_back((*v)["args"].get<std::vector<std::string>>());
        }
        return out;
    }
    static size_t countCalls(const std::string& verb) {
        size_t n = 0;
        for (const auto& c : calls())
            if (!c.empty() && c[0] == verb) ++n;
        return n;
    }

private:
    int count_ = 0;
};

/// Starts a program with our own environment.
inline std::shared_ptr<Subprocess> spawn(const std::string& exe, const std::vector<std::string>& args, bool stdinPipe = false) {
    Subprocess::Options o;
    o.executable = exe;
    o.arguments = args;
    o.stdinPipe = stdinPipe;
    o.environment = Shell::environment();
    return Subprocess::spawn(o);
}

/// A live process whose executable path names Pevra (a copy of sleep), standing for another
/// Pevra process that holds a device.
inline std::shared_ptr<Subprocess> pevraNamedProcess(const std::string& folder) {
    std::string exe = folder + "/pevra-other";
    if (!Files::exists(exe)) {
        Files::writeAtomically(exe, *Files::read("/bin/sleep"), 0755);
    }
    return spawn(exe, {"60"});
}

}  // namespace pevra::testkit
