#pragma once
#include "project/SessionPort.h"
#include "agents/DevEnvironment.h"

#include <memory>
#include <optional>
#include <string>

namespace pevra {

/// Where the window's models get sessions and the facts around them. The app's factory makes
/// engine sessions; tests give one that hands out scripted ports. Everything but `make` may block.
class SessionFactory {
public:
    virtual ~SessionFactory() = default;
    /// A new, unstarted session for the configuration.
    virtual std::shared_ptr<SessionPort> make(const Session::Config& config) = 0;
    /// The ranked schemes and the simulators of a folder, read through a throw-away session that
    /// is never started. Throws what the engine throws.
    virtual Session::Prepared prepare(const std::string& folder) = 0;
    /// Removes the build products the app keeps for the folder (never the person's own).
    virtual void cleanBuildFolder(const std::string& folder) = 0;
    /// The Xcode in use, or nothing when none is installed.
    virtual std::optional<DevEnvironment::Xcode> activeXcode() = 0;
    /// The runtime library inserted into the person's app, or nothing when it is missing.
    virtual std::optional<std::string> runtimeDylib() = 0;

    /// The app's factory: engine sessions, the real environment.
    static std::shared_ptr<SessionFactory> engine();
};

/// The factory of engine sessions.
class EngineSessionFactory : public SessionFactory {
public:
    std::shared_ptr<SessionPort> make(const Session::Config& config) override;
    Session::Prepared prepare(const std::string& folder) override;
    void cleanBuildFolder(const std::string& folder) override;
    std::optional<DevEnvironment::Xcode> activeXcode() override;
    std::optional<std::string> runtimeDylib() override;

    /// The configuration of a throw-away session: the folder and every default.
    static Session::Config throwAway(const std::string& folder);
};

}  // namespace pevra
