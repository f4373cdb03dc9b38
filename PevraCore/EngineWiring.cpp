/*
 * Connects the control area's GitHub hooks to `GitHub`, carrying a remote across as JSON.
 */
#include "EngineWiring.h"

#include "git/GitHub.h"

namespace pevra {

SessionRegistry::GitHubAccess controlGitHubAccess() {
    SessionRegistry::GitHubAccess gitHub;
    gitHub.isConnected = [] { return GitHub::isConnected(); };
    gitHub.remote = [](const std::string& root) -> std::optional<JSONValue> {
        if (auto remote = GitHub::remote(root)) return JSONValue(*remote);
        return std::nullopt;
    };
    gitHub.attach = [](const JSONValue& remote, const std::string& path, const std::string& alt,
                       const std::vector<std::string>& allowed) {
        // Turns the JSON back into a `GitHub::Remote`, so it needs the shape that the `remote`
        // lambda above gives it.
        return GitHub::attach(remote.get<GitHub::Remote>(), path, alt, allowed);
    };
    return gitHub;
}

}  // namespace pevra
