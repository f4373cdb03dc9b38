#pragma once
#include "agents/TerminalRunner.h"
#include "support/Json.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pevra {

/// One remote MCP server the person can give the agent.
struct Connector {
    std::string id;  // also the server name under which `claude` registers it
    std::string title;
    std::string url;
    std::string detail;
    std::string symbol;
    bool needsClientCredentials = false;
    /// For a connector that needs the person's own OAuth client: where to register its redirect.
    std::optional<std::string> setupNote() const;
    bool operator==(const Connector&) const = default;
};

/// The connector catalogue, the enabled set in user defaults, the server entries handed to every
/// Claude Code run, and their registration, sign-in and health through `claude`'s own MCP
/// subcommands. Pevra never talks to the services itself. The `claude` runs block.
namespace Connectors {

const std::vector<Connector>& catalog();
inline constexpr int callbackPort = 51824;

/// "connectors.enabled" in user defaults.
std::set<std::string> enabled();
/// Stored as a sorted array.
void setEnabled(const std::set<std::string>& ids);
/// The enabled connectors' MCP server entries: id -> {"type": "http", "url": ...}.
JSONValue sessionServers();

enum class Health { notAdded, connected, needsSignIn, failed, unknown };
std::string rawValue(Health health);
std::optional<Health> healthFromRaw(const std::string& raw);

std::map<std::string, Health> health();
std::map<std::string, Health> parseList(const std::string& text);
/// Registers the connector at user scope; nothing on success, else a message for the person.
std::optional<std::string> add(const Connector& connector, const std::optional<std::string>& clientID,
                               const std::optional<std::string>& clientSecret);
void remove(const Connector& connector);
void logout(const Connector& connector);

struct LoginState {
    enum class Kind { waitingForBrowser, failed, starting, succeeded };
    Kind kind = Kind::starting;
    std::optional<std::string> url;
    std::string text;
    bool operator==(const LoginState&) const = default;
    static LoginState waitingForBrowser(std::optional<std::string> u) { return {Kind::waitingForBrowser, std::move(u), {}}; }
    static LoginState failed(std::string t) { return {Kind::failed, std::nullopt, std::move(t)}; }
    static LoginState starting() { return {}; }
    static LoginState succeeded() { return {Kind::succeeded, std::nullopt, {}}; }
};

/// One connector's browser sign-in (`claude mcp login <id>` under a pseudo-terminal).
class Login : public TerminalRunner<LoginState> {
public:
    using State = LoginState;
    static std::shared_ptr<Login> create(Connector connector);
    const Connector& connector() const { return connector_; }
    void start();

private:
    explicit Login(Connector connector);
    void handleOutput(const std::string& text) override;
    void handleEnd(int status) override;
    Connector connector_;
};

/// The sign-in's words: "success" or "authenticated" as words of their own, not after "not"
/// (so "unauthenticated" and "not authenticated" do not count). `lowered` is lower-case.
bool reportsSuccess(const std::string& lowered);
/// "error" or "failed" opening a line or followed by a colon ("Error: ...", "Sign-in failed: ..."),
/// so "0 errors" or "retrying failed requests" in passing do not end the sign-in.
bool reportsFailure(const std::string& lowered);
/// Whether `word` occurs in `text` as a whole word (ASCII letters and digits form words).
bool containsWord(const std::string& text, const std::string& word);

}  // namespace Connectors
}  // namespace pevra
