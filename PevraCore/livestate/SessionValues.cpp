/*
 * Holds the values that a session's threads share and reports their changes to the session's
 * owner. One lock guards the configuration, the project's values and the event handler, while the
 * state and the stopped flag are atomics. Getters return copies, so a caller never holds a
 * reference into guarded data. setState and reportMissing first store the new value and then call
 * send, which runs the handler after the lock is released, so the handler can call the getters.
 * The last functions work out from the folder and container what is missing on disk and which
 * checkout a task's worktree belongs to.
 */
#include "livestate/SessionValues.h"

#include "livestate/SessionBasics.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"

namespace pevra {

// stateDir_ reads `config.folder` before config_ takes the moved value. Members are initialised in
// the order of their declaration, not of this list, so stateDir_ must be declared first. A later
// setConfig leaves stateDir_ as it is.
SessionValues::SessionValues(Config config, std::shared_ptr<SerialQueue> workQueue)
    : workQueue(std::move(workQueue)), stateDir_(SessionBasics::stateDirFor(config.folder)), config_(std::move(config)) {}

void SessionValues::setOnEvent(EventHandler handler) {
    std::lock_guard g(lock_);
    onEvent_ = std::move(handler);
}

void SessionValues::reportMissing(const std::optional<std::string>& missing, bool again) {
    {
        std::lock_guard g(lock_);
        // An unchanged value is silent unless `again` asks to repeat a path that is still missing;
        // "nothing missing" is never repeated. Comparing and storing under one lock lets only one
        // of two threads with the same news report it.
        if (missing == reportedMissing_ && !(missing && again)) return;
        reportedMissing_ = missing;
    }
    send(Event::projectMissing(missing));
}

void SessionValues::send(const Event& event) const {
    EventHandler handler;
    {
        std::lock_guard g(lock_);
        // Works on a copy, so a handler replaced meanwhile may still receive this one event.
        handler = onEvent_;
    }
    if (handler) handler(event);
}

void SessionValues::setState(State state) {
    // A rebuild or relaunch queued before stop must not bring a stopped session back.
    if (stopped_.load() && state != State::stopped) return;
    // The exchange stores and compares in one step, so of two threads setting the same state only
    // one reports it.
    if (state_.exchange(state) == state) return;
    send(Event::stateChanged(state));
    if (afterStateChange) afterStateChange();
}

void SessionValues::refuseWhenStopped() const {
    if (isStopped()) throw PevraError(RuntimeLink::stoppedText);
}

SessionValues::Config SessionValues::config() const {
    std::lock_guard g(lock_);
    return config_;
}

std::string SessionValues::folder() const {
    std::lock_guard g(lock_);
    return config_.folder;
}

void SessionValues::setConfig(Config config) {
    std::lock_guard g(lock_);
    config_ = std::move(config);
}

// Each call locks by itself. Reading a value, changing the copy and setting it back is not one
// step: a set by another thread in between is overwritten.
#define PEVRA_LOCKED_VALUE(Type, getter, setter, field) \
    Type SessionValues::getter() const {                \
        std::lock_guard g(lock_);                       \
        return field;                                   \
    }                                                   \
    void SessionValues::setter(Type value) {            \
        std::lock_guard g(lock_);                       \
        field = std::move(value);                       \
    }

PEVRA_LOCKED_VALUE(std::optional<XcodeContainer>, container, setContainer, container_)
PEVRA_LOCKED_VALUE(std::string, scheme, setScheme, scheme_)
PEVRA_LOCKED_VALUE(std::optional<SimDevice>, device, setDevice, device_)
PEVRA_LOCKED_VALUE(std::optional<AppBuildSettings>, settings, setSettings, settings_)
PEVRA_LOCKED_VALUE(std::optional<SessionValues::PendingRebuild>, pendingRebuild, setPendingRebuild, pendingRebuild_)
PEVRA_LOCKED_VALUE(std::optional<int64_t>, lastRebuildMs, setLastRebuildMs, lastRebuildMs_)
PEVRA_LOCKED_VALUE(std::optional<SessionValues::Frozen>, frozen, setFrozen, frozen_)
PEVRA_LOCKED_VALUE(std::optional<SessionValues::Held>, held, setHeld, held_)
#undef PEVRA_LOCKED_VALUE

std::optional<std::string> SessionValues::appBundleIdentifier() const {
    std::lock_guard g(lock_);
    if (!settings_) return std::nullopt;
    return settings_->bundleIdentifier;
}

SimulatorTools SessionValues::tools() const {
    // One lock for both values, so device and bundle identifier come from the same moment. A value
    // not yet known leaves its default in the result.
    std::lock_guard g(lock_);
    SimulatorTools t;
    if (device_) t.device = *device_;
    if (settings_) t.bundleID = settings_->bundleIdentifier;
    return t;
}

// Goes from the outside in and returns the first path that is absent. The disk is read without the
// lock held.
std::optional<std::string> SessionValues::missingProject() const {
    std::string folder = config().folder;
    if (!Files::exists(folder)) return folder;
    auto c = container();
    if (!c) return std::nullopt;
    if (!Files::exists(c->path)) return c->path;
    // An .xcodeproj is itself a folder and can exist without its project file, so that file is
    // checked too.
    if (Text::endsWith(c->path, ".xcodeproj") && !Files::exists(c->path + "/project.pbxproj"))
        return c->path + "/project.pbxproj";
    return std::nullopt;
}

// "/p/app/.pevra/worktrees/t1/ios" gives "/p/app/ios", and the same path without "/ios" gives
// "/p/app". A folder without the marker gives nothing.
std::optional<std::string> SessionValues::checkoutFolder(const std::string& folder) {
    static const std::string marker = "/.pevra/worktrees/";
    auto at = folder.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::string root = folder.substr(0, at);
    std::vector<std::string> pieces;
    // Empty pieces are dropped, so a trailing or doubled slash does not count as a subfolder.
    for (auto& piece : Text::split(std::string_view(folder).substr(at + marker.size()), '/'))
        if (!piece.empty()) pieces.push_back(piece);
    if (pieces.size() <= 1) return root;
    pieces.erase(pieces.begin());  // the task's worktree name
    return root + "/" + Text::joined(pieces, "/");
}

std::optional<std::string> SessionValues::checkoutFolder() const { return checkoutFolder(config().folder); }

std::vector<std::string> SessionValues::checkoutStateDirs() const {
    if (auto folder = checkoutFolder()) return {SessionBasics::stateDirFor(*folder)};
    return {};
}

}  // namespace pevra
