/*
 * Makes the app's engine sessions and answers questions about a folder or the environment by
 * passing the call on; prepare and cleanBuildFolder each create a session from throwAway for that
 * one call and keep no pointer to it.
 */
#include "project/SessionFactory.h"

#include "shell/AppPaths.h"

namespace pevra {

std::shared_ptr<SessionFactory> SessionFactory::engine() { return std::make_shared<EngineSessionFactory>(); }

Session::Config EngineSessionFactory::throwAway(const std::string& folder) {
    return Session::Config(folder, std::nullopt, std::nullopt, "");
}

std::shared_ptr<SessionPort> EngineSessionFactory::make(const Session::Config& config) {
    return std::make_shared<EngineSessionPort>(Session::create(config));
}

Session::Prepared EngineSessionFactory::prepare(const std::string& folder) {
    // Released when this returns; it is never started.
    auto session = Session::create(throwAway(folder));
    return session->prepare();
}

void EngineSessionFactory::cleanBuildFolder(const std::string& folder) {
    // The temporary pointer holds its share of the session just until this statement ends.
    Session::create(throwAway(folder))->cleanBuildFolder();
}

std::optional<DevEnvironment::Xcode> EngineSessionFactory::activeXcode() { return DevEnvironment::activeXcode(); }

std::optional<std::string> EngineSessionFactory::runtimeDylib() { return AppPaths::runtimeDylib(); }

}  // namespace pevra
