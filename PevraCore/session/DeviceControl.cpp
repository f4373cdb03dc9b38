// The runtime commands, the screen's size and orientation as the app reports them, the system log
// and the flow being recorded.
#include "session/DeviceControl.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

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

double secondsUntil(std::chrono::steady_clock::time_point deadline) {
    return std::max(0.0, std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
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
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout));
    JSONValue reply;
    bool resent = false;
    for (;;) {
        try {
            reply = link_->send(command, resent ? secondsUntil(deadline) : timeout);
            break;
        } catch (const RuntimeLink::Error& e) {
            // Only an app that is not there gets the command again: a timed-out one may still be
            // running it, and a second tap or text would happen twice.
            if (resent || (e.kind() != RuntimeLink::ErrorKind::notConnected &&
                           e.kind() != RuntimeLink::ErrorKind::disconnected))
                throw;
            if (!values_.device() || !values_.settings() || !awaitApp(deadline)) throw;
            resent = true;
        }
    }
    reply = trusted(std::move(reply));
    // The answer of a resend came from an app started since; it does not set the screen.
    if (resent) return reply;
    auto named = [&](std::string_view cmd) {
        auto it = command.find(linkwire::keyCmd);
        return it != command.end() && it->is_string() && it->get_ref<const std::string&>() == cmd;
    };
    if (named(linkwire::cmd::screen)) noteScreen(reply);
    if (named(linkwire::cmd::rotate)) noteRotation(command, reply);
    return reply;
}

bool DeviceControl::awaitApp(std::chrono::steady_clock::time_point deadline) {
    // Only the session's launcher starts the app: one started from here would have no runtime
    // library to answer with, and nobody would know to end it.
    if (values_.state() == SessionTypes::State::appExited && relaunchExitedApp) relaunchExitedApp(secondsUntil(deadline));
    using State = SessionTypes::State;
    for (;;) {
        if (link_->isConnected()) return true;
        const State st = values_.state();
        // The app comes back by itself only while the session builds or launches it.
        const bool coming = st == State::preparing || st == State::building || st == State::launching ||
                            st == State::rebuilding || st == State::reloading;
        if (!coming || values_.isStopped() || !(secondsUntil(deadline) > 0)) return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(appPoll, secondsUntil(deadline))));
    }
}

JSONValue DeviceControl::trusted(JSONValue reply) {
    if (!reply.is_object()) return reply;
    auto ok = reply.find("ok");
    if (ok == reply.end() || ok->is_boolean()) return reply;
    // Anything but true or false is no success, and the caller is told what came.
    std::string words = "the app answered with \"ok\": " + ok->dump() + ", neither true nor false";
    if (auto error = reply.find("error"); error != reply.end() && error->is_string() && !error->get_ref<const std::string&>().empty())
        words += ": " + error->get<std::string>();
    *ok = false;
    reply["error"] = words;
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
