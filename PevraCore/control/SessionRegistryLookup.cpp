#include "control/SessionRegistry.h"

namespace pevra {

// Interim: the session's configuration and state are not there yet.

std::vector<std::string> SessionRegistry::folders() const { return {}; }

SessionRegistry::SessionPtr SessionRegistry::session(const JSONValue& request) const {
    auto list = all();
    return list.empty() ? nullptr : list.front();
}

JSONValue SessionRegistry::describe(const Session& session) {
    return {{"reloads", session.history().size()}};
}

std::optional<JSONValue> SessionRegistry::openedSession(const std::string& realFolder) const { return std::nullopt; }

void SessionRegistry::noteAgent(const SessionPtr&, const std::string&, const JSONValue&, bool) {}

JSONValue SessionRegistry::attach(const SessionPtr&, const JSONValue&) {
    return {{"ok", false}, {"error", "attach is not available in this process"}};
}

}  // namespace pevra
