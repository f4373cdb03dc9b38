#pragma once
// A stand-in home with a device set, the built stand-in frameworks, and a scripted app on a booted
// device (fake_app.py) that records what reaches it and answers accessibility questions.
#include "../simulator/SimTestKit.h"

#include "simbridge/SimBridge.h"
#include "../../standin/simframeworks/PvObjC.h"
#include "platform/Subprocess.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

namespace pevra {
inline void PrintTo(const SimBridgeError& e, std::ostream* os) { *os << e.domain << " " << e.code << " \"" << e.text << "\""; }
}  // namespace pevra

namespace pevra::testkit {

/// The longest any test waits for the daemon or an app before failing.
inline double bridgeWaitLimit = waitSeconds(30);

inline std::string developerDir() { return binaryDir() + "/standin/Xcode.app/Contents/Developer"; }
inline std::string deviceFolder(const std::string& udid) { return Paths::simulatorDevices() + "/" + udid; }

/// The scripted app: says hello on the device's app channel and records what it is sent.
class FakeApp {
public:
    FakeApp(const std::string& udid, const std::string& name, const std::string& mode = "")
        : record_(folder_ / "events.jsonl") {
        Subprocess::Options o;
        o.executable = "/usr/bin/python3";
        o.arguments = {sourceDir() + "/tests/simbridge/fake_app.py", deviceFolder(udid), name, record_};
        if (!mode.empty()) o.arguments.push_back(mode);
        o.environment = Shell::environment();
        process_ = Subprocess::spawn(o);
        EXPECT_TRUE(eventually([&] { return !of("ready").empty(); })) << "the fake app did not start";
    }
    ~FakeApp() {
        if (process_) process_->terminateThenKill(1.0);
    }

    std::vector<JSONValue> events() const {
        std::vector<JSONValue> out;
        auto text = Files::read(record_);
        if (!text) return out;
        for (const auto& line : Text::split(*text, '\n'))
            if (auto v = Json::parse(line)) out.push_back(*v);
        return out;
    }
    std::vector<JSONValue> of(const std::string& type) const {
        std::vector<JSONValue> out;
        for (auto& e : events())
            if (Json::string(e, "type") == type) out.push_back(e);
        return out;
    }

private:
    TempDir folder_;
    std::string record_;
    std::shared_ptr<Subprocess> process_;
};

/// A fresh stand-in home for each test, with the frameworks loaded anew and every knob cleared.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        PevraForgetFrameworksForTesting();
        for (const char* knob : {"PEVRA_SIMFW_ABSENT", "PEVRA_SIMFW_REFUSE", "PEVRA_SIMFW_AX", "PEVRA_SIMFW_SMALL_PORT"})
            env_.set(knob, std::nullopt);
        PevraSimAccessibility::setWaitLimit(5.0);
        PevraSimHID::setRotationTimeout(2.0);
        PevraSimHID::setClock(nullptr);
    }
    void TearDown() override { PevraForgetFrameworksForTesting(); }

    /// Waits until the accessibility bridge sees `name` in front (the daemon knows the app).
    void waitForFrontmost(const std::string& udid, const std::string& name) {
        auto ax = PevraSimAccessibility::forUDID(udid, developerDir());
        EXPECT_TRUE(eventually([&] { return ax->frontmostName() == name; })) << "never saw " << name << " in front";
    }

    StandinHome home_;
    DeviceSet devices_;
    ScopedEnv env_;
};

}  // namespace pevra::testkit
