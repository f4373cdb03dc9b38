// The runtime commands, the screen's size and orientation as the app reports them, the system log
// and the flow being recorded.
#include "session/DeviceControl.h"

#include <algorithm>
#include <filesystem>

#include "link/RuntimeLinkWire.h"
#include "simbridge/SimBridge.h"
#include "storage/Storage.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

namespace {

// A day is longer than any wait a caller means; larger values would overflow the clock.
double clampSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return std::min(seconds, 86400.0);
}

}  // namespace

Flow DeviceControl::loadFlow(const std::string& name) const { return Flow::load(values_.config().folder, name); }

void DeviceControl::saveFlow(const Flow& flow) const { flow.save(values_.config().folder); }

std::vector<std::string> DeviceControl::flows() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(flowsDir(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > 5 && Text::endsWith(name, ".json")) names.push_back(name.substr(0, name.size() - 5));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string DeviceControl::flowsDir() const { return Storage::ownFilesDir(values_.config().folder) + "/flows"; }

std::optional<std::string> DeviceControl::recordingFlowName() const {
    std::lock_guard g(flowLock_);
    if (!recordingFlow_) return std::nullopt;
    return recordingFlow_->name;
}

std::optional<Flow> DeviceControl::takeRecordingFlow() {
    std::lock_guard g(flowLock_);
    auto flow = std::move(recordingFlow_);
    recordingFlow_.reset();
    return flow;
}

bool DeviceControl::appendFlowStep(Flow::Step step) {
    std::lock_guard g(flowLock_);
    if (!recordingFlow_) return false;
    recordingFlow_->steps.push_back(std::move(step));
    return true;
}

void DeviceControl::startRecordingFlow(Flow flow) {
    std::lock_guard g(flowLock_);
    recordingFlow_ = std::move(flow);
}

void DeviceControl::setOrientation(std::string value, bool byRuntime) {
    std::lock_guard g(screenLock_);
    orientation_ = std::move(value);
    orientationByRuntime_ = byRuntime;
}

std::string DeviceControl::orientation() const {
    std::lock_guard g(screenLock_);
    return orientation_;
}

std::pair<double, double> DeviceControl::screenSize() const {
    std::lock_guard g(screenLock_);
    return screenPoints_;
}

void DeviceControl::noteScreen(const JSONValue& reply) {
    if (!reply.is_object()) return;
    auto w = reply.find("width"), h = reply.find("height");
    if (w == reply.end() || h == reply.end() || !w->is_number() || !h->is_number()) return;
    double width = w->get<double>(), height = h->get<double>();
    if (!(width > 0) || !(height > 0)) return;
    std::lock_guard g(screenLock_);
    screenPoints_ = {width, height};
}

void DeviceControl::runtimePost(JSONValue message) { link_->post(std::move(message)); }

JSONValue DeviceControl::runtimeCommand(JSONValue command, double timeout) {
    timeout = clampSeconds(timeout);
    if (!link_->isConnected() && (!values_.device() || !values_.settings())) throw PevraError("app is not running yet");
    JSONValue reply;
    try {
        reply = link_->send(command, timeout);
    } catch (const RuntimeLink::Error& e) {
        auto dev = values_.device();
        auto built = values_.settings();
        if (!dev || !built) throw;
        // Only an app that is not there gets the command again: a timed-out one may still be
        // running it, and a second tap or text would happen twice.
        if (e.kind() != RuntimeLink::ErrorKind::notConnected && e.kind() != RuntimeLink::ErrorKind::disconnected)
            throw;
        if (values_.state() == SessionTypes::State::appExited && relaunchExitedApp) {
            relaunchExitedApp();
        } else {
            Shell::Options options;
            options.timeout = 120;
            try {
                Shell::xcrun({"simctl", "launch", dev->udid, built->bundleIdentifier}, options);
            } catch (const std::exception&) {
                // The second send says whether the app can be reached.
            }
        }
        return link_->send(command, timeout);
    }
    auto named = [&](std::string_view cmd) {
        auto it = command.find(linkwire::keyCmd);
        return it != command.end() && it->is_string() && it->get_ref<const std::string&>() == cmd;
    };
    if (named(linkwire::cmd::screen)) noteScreen(reply);
    if (named(linkwire::cmd::rotate)) noteRotation(command, reply);
    return reply;
}

std::vector<std::string> DeviceControl::osLog(int seconds, const std::optional<std::string>& filter,
                                        bool includeSystem) const {
    auto dev = values_.device();
    auto built = values_.settings();
    if (!dev || !built) throw PevraError("no simulator yet");
    const bool filtered = filter && !filter->empty();
    Shell::Options options;
    options.timeout = 120;
    auto result = Shell::xcrun({"simctl", "spawn", dev->udid, "log", "show", "--last",
                                std::to_string(std::max(0, seconds)) + "s", "--style", "compact", "--predicate",
                                DeviceSupport::osLogPredicate(built->productName, filter)},
                               options);
    return DeviceSupport::osLogLines(result.out, includeSystem || filtered);
}

void DeviceControl::startUpright() {
    // The app starts upright, whatever the last session left the device in. Without the bridge the
    // device stays as it is; an interface the runtime turned went with the old app.
    auto bridge = deviceHID();
    const bool upright = bridge ? bridge->rotateTo(1) : [this] {
        std::lock_guard g(screenLock_);
        return orientationByRuntime_;
    }();
    if (!upright) return;
    bool turned = false;
    {
        std::lock_guard g(screenLock_);
        turned = orientation_ != "portrait";
        orientation_ = "portrait";
        orientationByRuntime_ = false;
    }
    if (turned) values_.send(SessionTypes::Event::rotated("portrait"));
}

}  // namespace pevra
