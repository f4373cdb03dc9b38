#pragma once
#include "agents/TerminalRunner.h"

#include <optional>
#include <string>

/// The Claude Code program's account and installation: whether it is signed in, its error for a
/// model it is too old for, its own update and browser sign-in run under a pseudo-terminal (their
/// console output turned into a few states), and Terminal as the fallback. Nothing is stored.
namespace pevra::AgentAuth {

struct Status {
    bool loggedIn = false;
    std::string method;
    std::optional<std::string> account;
    bool operator==(const Status&) const = default;
};

struct VersionNeed {
    std::string have;
    std::string need;
    bool operator==(const VersionNeed&) const = default;
};

/// `claude auth status` as JSON; nothing when the program is missing or the answer is no object.
std::optional<Status> status();
/// ("1.0.3", "1.0.24") from the program's "does not support this model" error.
std::optional<VersionNeed> versionError(const std::string& text);
/// Whether an agent error says the person must sign in again.
bool isAuthError(const std::string& text);
/// Opens Terminal with `claude update` / `claude auth login` typed in.
void openUpdateInTerminal();
void openLoginInTerminal();
/// The AppleScript the fallbacks run: the command quoted for AppleScript and for the shell.
std::string terminalScript(const std::string& program, const std::string& subcommand);

struct UpdateState {
    enum class Kind { running, succeeded, failed };
    Kind kind = Kind::running;
    std::string text;  // progress line, version, or failure text
    bool operator==(const UpdateState&) const = default;
    static UpdateState running(std::string t) { return {Kind::running, std::move(t)}; }
    static UpdateState succeeded(std::string v) { return {Kind::succeeded, std::move(v)}; }
    static UpdateState failed(std::string t) { return {Kind::failed, std::move(t)}; }
};

/// One `claude update` attempt.
class Update : public TerminalRunner<UpdateState> {
public:
    using State = UpdateState;
    static std::shared_ptr<Update> create();
    void start();
    /// Whether the output says the program was updated or is current (in those words).
    static bool reportsSuccess(const std::string& output);

private:
    Update();
    void handleOutput(const std::string& text) override;
    void handleEnd(int status) override;
};

struct LoginState {
    enum class Kind { waitingForBrowser, needsCode, failed, starting, succeeded };
    Kind kind = Kind::starting;
    std::optional<std::string> url;  // waitingForBrowser, needsCode
    std::string text;                // failed
    bool operator==(const LoginState&) const = default;
    static LoginState waitingForBrowser(std::optional<std::string> u) { return {Kind::waitingForBrowser, std::move(u), {}}; }
    static LoginState needsCode(std::optional<std::string> u) { return {Kind::needsCode, std::move(u), {}}; }
    static LoginState failed(std::string t) { return {Kind::failed, std::nullopt, std::move(t)}; }
    static LoginState starting() { return {}; }
    static LoginState succeeded() { return {Kind::succeeded, std::nullopt, {}}; }
};

/// One `claude auth login` attempt.
class Login : public TerminalRunner<LoginState> {
public:
    using State = LoginState;
    static std::shared_ptr<Login> create();
    void start();
    /// Types the pasted code (trimmed, one newline) into the sign-in.
    void submit(const std::string& code);
    /// One decoded chunk of the sign-in's output.
    void consume(const std::string& chunk);
    /// Text without terminal control sequences, carriage returns made newlines, other control
    /// characters but tab and newline dropped.
    static std::string plain(const std::string& text);

private:
    Login();
    void handleOutput(const std::string& text) override { consume(text); }
    void handleEnd(int status) override;
};

inline constexpr const char* notInstalled = "Claude Code is not installed";

}  // namespace pevra::AgentAuth
