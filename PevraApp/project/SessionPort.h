#pragma once
#include "session/Session.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// What the window's models ask of one live session. The app's port wraps the engine's `Session`;
/// tests give one whose start and stop they script. Every member may block except the accessors
/// of copied values (`state`, `config`, `stateDir`, `settings`, `modules`, `device`), so callers
/// run the rest on a worker.
class SessionPort {
public:
    virtual ~SessionPort() = default;

    /// The engine session the registry holds (control requests address it); may be null for a
    /// port that stands for no engine session.
    virtual std::shared_ptr<Session> engine() const = 0;

    /// The event callback; called on the session's own threads. A null handler mutes it.
    virtual void setOnEvent(Session::EventHandler handler) = 0;
    /// Builds and launches; blocks until the app is ready, throws what the start throws.
    virtual void start() = 0;
    /// Ends the run; with `waitForApp` the person's app is ended before it returns. Repeatable.
    virtual void stop(bool waitForApp) = 0;

    virtual Session::State state() const = 0;
    virtual Session::Config config() const = 0;
    virtual void setConfig(Session::Config config) = 0;
    virtual std::string stateDir() const = 0;
    virtual std::optional<AppBuildSettings> settings() const = 0;
    virtual std::vector<ModuleCompileInfo> modules() const = 0;
    virtual std::optional<SimDevice> device() const = 0;

    /// Applies held saves; returns at once.
    virtual void apply(bool rebuild, std::optional<bool> returnToScreen) = 0;
    virtual void hold() = 0;
    virtual void rebuildAndRelaunch(std::optional<bool> returnToScreen) = 0;
    virtual void reloadNow(std::optional<std::vector<std::string>> files) = 0;
    virtual JSONValue buildReport() const = 0;
    virtual std::map<std::string, std::string> definitions(const std::vector<std::string>& names) const = 0;

    /// Blocking commands to the running app and its simulator.
    virtual void screenshot(const std::string& path, int maxHeight) = 0;
    virtual JSONValue runtimeCommand(JSONValue command, double timeout) = 0;
    virtual std::string appearance() const = 0;
    virtual void setAppearance(bool dark) = 0;
};

/// The port of an engine `Session`: every member forwards to it.
class EngineSessionPort : public SessionPort {
public:
    explicit EngineSessionPort(std::shared_ptr<Session> session) : session_(std::move(session)) {}

    std::shared_ptr<Session> engine() const override { return session_; }
    void setOnEvent(Session::EventHandler handler) override { session_->setOnEvent(std::move(handler)); }
    void start() override { session_->start(); }
    void stop(bool waitForApp) override { session_->stop(waitForApp); }
    Session::State state() const override { return session_->state(); }
    Session::Config config() const override { return session_->config(); }
    void setConfig(Session::Config config) override { session_->setConfig(std::move(config)); }
    std::string stateDir() const override { return session_->stateDir(); }
    std::optional<AppBuildSettings> settings() const override { return session_->settings(); }
    std::vector<ModuleCompileInfo> modules() const override { return session_->modules(); }
    std::optional<SimDevice> device() const override { return session_->device(); }
    void apply(bool rebuild, std::optional<bool> returnToScreen) override { session_->apply(rebuild, returnToScreen); }
    void hold() override { session_->hold(); }
    void rebuildAndRelaunch(std::optional<bool> returnToScreen) override { session_->rebuildAndRelaunch(returnToScreen); }
    void reloadNow(std::optional<std::vector<std::string>> files) override { session_->reloadNow(std::move(files)); }
    JSONValue buildReport() const override { return session_->buildReport(); }
    std::map<std::string, std::string> definitions(const std::vector<std::string>& names) const override {
        return session_->definitions(names);
    }
    void screenshot(const std::string& path, int maxHeight) override { session_->screenshot(path, maxHeight); }
    JSONValue runtimeCommand(JSONValue command, double timeout) override {
        return session_->runtimeCommand(std::move(command), timeout);
    }
    std::string appearance() const override { return session_->appearance(); }
    void setAppearance(bool dark) override { session_->setAppearance(dark); }

protected:
    std::shared_ptr<Session> session_;
};

}  // namespace pevra
