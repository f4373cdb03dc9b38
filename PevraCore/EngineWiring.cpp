#include "EngineWiring.h"

#include "agents/DevEnvironment.h"
#include "compile/JobStore.h"
#include "control/SessionRegistry.h"
#include "git/GitHub.h"
#include "simbridge/SimBridge.h"

#include <mutex>

namespace pevra {

void wireEngine() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Compile jobs are stamped with the toolchain they came from; without a chosen developer
        // folder that is the active Xcode.
        const auto activeXcodePath = []() -> std::optional<std::string> {
            if (auto xcode = DevEnvironment::activeXcode()) return xcode->path;
            return std::nullopt;
        };
        JobStore::setActiveXcodeProvider(activeXcodePath);
        // The control operation `attach` uploads through GitHub, which sits above the control area.
        SessionRegistry::GitHubAccess gitHub;
        gitHub.isConnected = [] { return GitHub::isConnected(); };
        gitHub.remote = [](const std::string& root) -> std::optional<JSONValue> {
            if (auto remote = GitHub::remote(root)) return JSONValue(*remote);
            return std::nullopt;
        };
        gitHub.attach = [](const JSONValue& remote, const std::string& path, const std::string& alt,
                           const std::vector<std::string>& allowed) {
            return GitHub::attach(remote.get<GitHub::Remote>(), path, alt, allowed);
        };
        SessionRegistry::setDefaultGitHub(std::move(gitHub));
        // The simulator bridge loads SimulatorKit from the active Xcode's Developer folder.
        setActiveXcodeProvider(activeXcodePath);
    });
}

}  // namespace pevra
