#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include "session/Session.h"
#include "session/RuntimeLinkWire.h"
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

std::string standardised(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

// ---- Change counts and waits ----

bool Session::changesInFlight() const {
    std::lock_guard g(changeLock);
    return handledChanges < pendingChanges;
}

std::optional<Session::ReloadRecord> Session::waitForQuiet(double timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                  std::chrono::duration<double>(clampSeconds(timeout)));
    {
        std::unique_lock l(changeLock);
        while (handledChanges < pendingChanges) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            changeCondition.wait_until(l, deadline);
        }
    }
    std::lock_guard g(stateLock);
    if (_history.empty()) return std::nullopt;
    return _history.back();
}

bool Session::isLive(const std::string& path, Date asOf) const {
    std::lock_guard g(opsLock);
    auto it = liveSaves.find(standardised(path));
    return it != liveSaves.end() && it->second >= asOf;
}

void Session::noteLive(const std::string& path, Date date) {
    std::lock_guard g(opsLock);
    liveSaves[standardised(path)] = date;
}

std::vector<std::string> Session::consoleLines() const {
    std::lock_guard g(stateLock);
    return _consoleLines;
}

std::vector<std::string> Session::consoleErrors() const {
    std::lock_guard g(stateLock);
    return _consoleErrors;
}

std::optional<std::string> Session::lastCrash() const {
    std::lock_guard g(stateLock);
    return _lastCrash;
}

// ---- Rebuild and relaunch ----

void Session::refuseWhenStopped() const {
    if (isStopped()) throw PevraError(RuntimeLink::stoppedText);
}

void Session::rebuildAndRelaunch(std::optional<bool> returnToScreen) {
    {
        std::lock_guard g(changeLock);
        ++pendingChanges;
    }
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak, returnToScreen] {
        auto self = weak.lock();
        if (!self) return;
        if (self->isStopped()) {
            // Its record closes failed ("the session stopped") before anything reaches the device.
            self->rebuildWaitingLocked();
        } else {
            self->returnToScreenOnce = returnToScreen;
            try {
                if (self->rebuildWaiting)
                    self->rebuildWaiting();
                else
                    self->rebuildWaitingLocked();
            } catch (const std::exception& e) {
                self->send(Event::error(e.what()));
            }
        }
        // Counted even when stopped, so no waiter is left waiting for it.
        std::lock_guard g(self->changeLock);
        ++self->handledChanges;
        self->changeCondition.notify_all();
    });
}

void Session::hold() {
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak] {
        if (auto self = weak.lock(); self && !self->isStopped() && self->startHold) self->startHold();
    });
}

void Session::apply(bool rebuild, std::optional<bool> returnToScreen) {
    {
        std::lock_guard g(changeLock);
        ++pendingChanges;
    }
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak, rebuild, returnToScreen] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->isStopped() && self->applyHeld) {
            try {
                self->applyHeld(rebuild, returnToScreen);
            } catch (const std::exception& e) {
                self->send(Event::error(e.what()));
            }
        }
        std::lock_guard g(self->changeLock);
        ++self->handledChanges;
        self->changeCondition.notify_all();
    });
}

std::pair<bool, std::string> Session::relaunchNow(std::optional<bool> returnToScreen) {
    return workQueue->sync([&]() -> std::pair<bool, std::string> {
        if (isStopped()) return {false, RuntimeLink::stoppedText};
        // The one-shot choice belongs to the next rebuild; a relaunch takes its own.
        if (relaunch) return relaunch(returnToScreen);
        return relaunchLocked(returnToScreen);
    });
}

// ---- Status and logs ----

std::string Session::pendingRebuildDetail() const {
    std::string text = "changes need a rebuild: ";
    if (auto pending = pendingRebuild()) text += Text::joined(pending->reasons(), "; ");
    if (auto ms = lastRebuildMs()) {
        int64_t seconds = std::max<int64_t>(1, (*ms + 500) / 1000);
        text += "; the last rebuild took " + std::to_string(seconds) + " s";
    }
    text += ". Pevra does not rebuild while edits are in progress; Rebuild (the person's button, or pevra_rebuild once "
            "every edit for this change is done) applies them. Hot reloads carry on meanwhile.";
    return text;
}

std::string DeviceSupport::osLogPredicate(const std::string& productName, const std::optional<std::string>& filter) {
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            // A backslash left alone would turn the closing quotation mark into text.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string predicate = "process == " + quoted(productName);
    if (filter && !filter->empty()) predicate += " AND eventMessage CONTAINS[c] " + quoted(*filter);
    return predicate;
}

std::vector<std::string> DeviceSupport::osLogLines(const std::string& output, bool keepSystem) {
    std::vector<std::string> lines;
    for (const auto& line : Text::split(output, '\n')) {
        if (line.empty() || Text::startsWith(line, "Timestamp") || Text::contains(line, "log run noninteractively"))
            continue;
        if (!keepSystem && Text::contains(line, "[com.apple.")) continue;
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Session::osLog(int seconds, const std::optional<std::string>& filter,
                                        bool includeSystem) const {
    auto dev = device();
    auto built = settings();
    if (!dev || !built) throw PevraError("no simulator yet");
    const bool filtered = filter && !filter->empty();
    Shell::Options options;
    options.timeout = 120;
    auto result = Shell::xcrun({"simctl", "spawn", dev->udid, "log", "show", "--last",
                                std::to_string(std::max(0, seconds)) + "s", "--style", "compact", "--predicate",
                                osLogPredicate(built->productName, filter)},
                               options);
    return osLogLines(result.out, includeSystem || filtered);
}

// ---- Runtime commands ----

JSONValue Session::runtimeCommand(JSONValue command, double timeout) {
    timeout = clampSeconds(timeout);
    if (!link->isConnected() && (!device() || !settings())) throw PevraError("app is not running yet");
    JSONValue reply;
    try {
        reply = link->send(command, timeout);
    } catch (const RuntimeLink::Error& e) {
        auto dev = device();
        auto built = settings();
        if (!dev || !built) throw;
        // Only an app that is not there gets the command again: a timed-out one may still be
        // running it, and a second tap or text would happen twice.
        if (e.kind() != RuntimeLink::ErrorKind::notConnected && e.kind() != RuntimeLink::ErrorKind::disconnected)
            throw;
        if (state() == State::appExited && relaunchExitedApp) {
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
        return link->send(command, timeout);
    }
    auto named = [&](std::string_view cmd) {
        auto it = command.find(linkwire::keyCmd);
        return it != command.end() && it->is_string() && it->get_ref<const std::string&>() == cmd;
    };
    if (named(linkwire::cmd::screen)) noteScreen(reply);
    if (named(linkwire::cmd::rotate)) noteRotation(command, reply);
    return reply;
}

void Session::runtimePost(JSONValue message) { link->post(std::move(message)); }

void Session::noteScreen(const JSONValue& reply) {
    if (!reply.is_object()) return;
    auto w = reply.find("width"), h = reply.find("height");
    if (w == reply.end() || h == reply.end() || !w->is_number() || !h->is_number()) return;
    double width = w->get<double>(), height = h->get<double>();
    if (!(width > 0) || !(height > 0)) return;
    std::lock_guard g(opsLock);
    screenPoints = {width, height};
}

std::pair<double, double> Session::screenSize() const {
    std::lock_guard g(opsLock);
    return screenPoints;
}

std::string Session::orientation() const {
    std::lock_guard g(opsLock);
    return deviceOrientation;
}

void Session::setOrientation(std::string value) {
    std::lock_guard g(opsLock);
    deviceOrientation = std::move(value);
    orientationByRuntime = false;
}

// ---- Flows ----

void Session::startRecordingFlow(Flow flow) {
    std::lock_guard g(opsLock);
    recordingFlow = std::move(flow);
}

bool Session::appendFlowStep(Flow::Step step) {
    std::lock_guard g(opsLock);
    if (!recordingFlow) return false;
    recordingFlow->steps.push_back(std::move(step));
    return true;
}

std::optional<Flow> Session::takeRecordingFlow() {
    std::lock_guard g(opsLock);
    auto flow = std::move(recordingFlow);
    recordingFlow.reset();
    return flow;
}

std::optional<std::string> Session::recordingFlowName() const {
    std::lock_guard g(opsLock);
    if (!recordingFlow) return std::nullopt;
    return recordingFlow->name;
}

std::string Session::flowsDir() const { return config().folder + "/.pevra/flows"; }

std::vector<std::string> Session::flows() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(flowsDir(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > 5 && Text::endsWith(name, ".json")) names.push_back(name.substr(0, name.size() - 5));
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Session::saveFlow(const Flow& flow) const { flow.save(config().folder); }
Flow Session::loadFlow(const std::string& name) const { return Flow::load(config().folder, name); }

// ---- Declarations ----

std::map<std::string, std::string> Session::definitions(const std::vector<std::string>& names) const {
    std::set<std::string> wanted;
    for (const auto& n : names)
        if (!n.empty()) wanted.insert(n);
    std::map<std::string, std::string> found;
    if (wanted.empty()) return found;
    std::map<std::string, FileSnapshot> table;
    {
        std::lock_guard g(snapshotLock);
        table = snapshots;
    }
    static const std::string special = R"(\^$.|?*+()[]{}/-)";
    for (const auto& [path, snapshot] : table) {
        for (const auto& [key, hash] : snapshot.decls) {
            auto parts = Text::split(key, '|');
            if (parts.size() < 3 || (parts[1] != "type" && parts[1] != "func")) continue;
            std::string name = parts[2];
            if (auto paren = name.find('('); paren != std::string::npos) name.erase(paren);
            if (Text::startsWith(name, "static ")) name.erase(0, 7);
            if (auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
            if (!wanted.count(name) || found.count(name)) continue;
            std::optional<std::string> text = snapshot.source;
            if (!text) {
                try {
                    text = Files::readOrThrow(snapshot.path);
                } catch (const std::exception&) {
                    // An unreadable file is named by its path alone, as when its line is not found.
                }
            }
            if (!text) {
                found[name] = path;
                continue;
            }
            std::string escaped;
            for (char c : name) {
                if (special.find(c) != std::string::npos) escaped += '\\';
                escaped += c;
            }
            try {
                std::regex pattern("(class|struct|enum|actor|protocol|func)\\s+" + escaped + "\\b");
                std::smatch m;
                if (std::regex_search(*text, m, pattern)) {
                    auto before = text->begin() + m.position(0);
                    found[name] = path + ":" + std::to_string(1 + std::count(text->begin(), before, '\n'));
                } else {
                    found[name] = path;
                }
            } catch (const std::regex_error&) {
                found[name] = path;
            }
        }
        if (found.size() == wanted.size()) break;
    }
    return found;
}

}  // namespace pevra
