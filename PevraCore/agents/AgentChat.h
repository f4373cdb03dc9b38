#pragma once
#include "support/Json.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pevra {

class Subprocess;
class ChildStreams;
class SerialQueue;

/// One conversation between a task and a coding agent's command-line program: Claude Code as one
/// long-lived child taking every turn on its standard input, or Codex as one child per turn. All
/// the program prints becomes `AgentChat::Event`s handed to `onEvent`, which is called from several
/// threads (parsed output on the "pevra.agentchat" queue, standard-error lines on the reader's
/// thread, failures of `send` on the caller's). Create it with `make`: the child's handlers hold
/// the chat weakly.
class AgentChat : public std::enable_shared_from_this<AgentChat> {
public:
    enum class Backend { claude, codex };
    enum class Permission { edits, everything, plan };

    struct Ready {
        std::string sessionID;
        std::string model;
        int tools = 0;
        std::vector<std::string> mcp;
        bool operator==(const Ready&) const = default;
    };
    struct TextDelta { std::string text; bool operator==(const TextDelta&) const = default; };
    struct AssistantText { std::string text; bool operator==(const AssistantText&) const = default; };
    struct ToolUse {
        std::string id;
        std::string name;
        JSONValue input = JSONValue::object();
        bool operator==(const ToolUse&) const = default;
    };
    struct ToolResult {
        std::string id;
        std::string text;
        std::vector<std::string> images;  // raw bytes
        bool isError = false;
        bool operator==(const ToolResult&) const = default;
    };
    struct ThinkingDelta { std::string text; bool operator==(const ThinkingDelta&) const = default; };
    struct TurnDone {
        std::string result;
        std::optional<double> costUSD;
        std::optional<int64_t> durationMs;
        bool isError = false;
        bool operator==(const TurnDone&) const = default;
    };
    struct Info { std::string text; bool operator==(const Info&) const = default; };
    struct FastMode {
        std::string state;
        std::optional<std::string> reason;
        bool operator==(const FastMode&) const = default;
    };
    struct Retrying {
        int attempt = 0, of = 0, delayMs = 0;
        std::optional<int> status;
        bool operator==(const Retrying&) const = default;
    };
    struct Stderr { std::string line; bool operator==(const Stderr&) const = default; };
    struct Error { std::string message; bool operator==(const Error&) const = default; };
    struct Exited { int32_t status = 0; bool operator==(const Exited&) const = default; };
    using Event = std::variant<Ready, TextDelta, AssistantText, ToolUse, ToolResult, ThinkingDelta, TurnDone, Info, FastMode,
                               Retrying, Stderr, Error, Exited>;

    /// Cuts a byte stream into text lines (standard error of one process).
    class LineBuffer {
    public:
        std::vector<std::string> add(std::string_view data);
        /// The bytes after the last newline, leaving the buffer empty.
        std::string takePending();
        static std::vector<std::string> lines(std::string_view data);

    private:
        std::string pending_;
        std::mutex lock_;
    };

    static std::shared_ptr<AgentChat> make(Backend backend, std::optional<std::string> model, Permission permission, std::string folder,
                                           std::string systemPrompt, std::optional<std::string> resume = std::nullopt,
                                           std::optional<std::string> effort = std::nullopt, bool fast = false);
    ~AgentChat();

    /// Set before `start`; called from several threads.
    void setOnEvent(std::function<void(const Event&)> fn);

    /// Claude Code: starts the program; Codex: only marks the conversation running.
    /// Throws PevraError ("Claude Code CLI not found", "Couldn't start Claude Code at ...").
    void start();
    void send(const std::string& text);
    void interrupt();
    void stop();
    std::vector<std::string> trace() const;
    /// Takes a piece of the program's standard output as the reader does (Codex or Claude Code
    /// form): cut into lines (a line may span pieces), each JSON object becoming its events. The
    /// reader's queue calls it; a caller of its own (a fuzzing harness) must be the only one.
    void consume(std::string_view data, bool codex);

    std::optional<std::string> sessionID() const;
    bool isRunning() const { return running_.load(); }
    bool busy() const { return busy_.load(); }
    Backend backend() const { return backend_; }
    const std::optional<std::string>& model() const { return model_; }
    const std::optional<std::string>& effort() const { return effort_; }
    bool fast() const { return fast_; }
    Permission permission() const { return permission_; }
    const std::string& folder() const { return folder_; }
    const std::string& systemPrompt() const { return systemPrompt_; }

    /// The `pevra` tool Claude Code starts as its MCP server and hooks; set once at the app's start.
    static void setMCPCommand(std::optional<std::string> path);
    static std::optional<std::string> mcpCommand();
    /// The control server's port, passed in PEVRA_CONTROL_PORT.
    static void setControlPort(std::optional<uint16_t> port);
    static std::optional<uint16_t> controlPort();

    /// The command line and environment `start` gives Claude Code (the program path aside).
    std::vector<std::string> claudeArguments() const;
    static std::map<std::string, std::string> claudeEnvironment();
    /// The arguments of the next Codex turn for `text`.
    std::vector<std::string> codexArguments(const std::string& text) const;

    static std::string systemPrompt(const std::string& project, const std::string& folder);
    static bool hasFastMode(const std::optional<std::string>& model);
    static std::optional<std::string> minimumVersion(const std::optional<std::string>& model);

    static std::string rawValue(Backend backend);
    static std::optional<Backend> backendFromRaw(const std::string& raw);
    static std::string rawValue(Permission permission);
    static std::optional<Permission> permissionFromRaw(const std::string& raw);
    static const std::vector<Permission>& allPermissions();
    static const std::vector<Backend>& allBackends();
    /// The path between single quotes, each quote inside written '\'' so a shell reads it back.
    static std::string shellQuoted(const std::string& path);

private:
    AgentChat() = default;

    void publish(const Event& event);
    void note(const std::string& label, bool reset);
    void handle(const JSONValue& object);
    void handleCodex(const JSONValue& object);
    void runCodexTurn(const std::string& text);
    /// Reads the child's output: standard output parsed on the queue (Codex or Claude Code form),
    /// standard error as `stderr` lines; `onExit` gets the status and the unfinished error line.
    void watch(const std::shared_ptr<Subprocess>& child, bool codex, std::function<void(int, std::string)> onExit);
    bool writeLine(const JSONValue& message);
    static bool usable(const std::optional<std::string>& value);

    Backend backend_ = Backend::claude;
    std::optional<std::string> model_;
    std::optional<std::string> effort_;
    bool fast_ = false;
    Permission permission_ = Permission::edits;
    std::string folder_;
    std::string systemPrompt_;

    mutable std::mutex mutex_;  // guards the fields below that have no atomic of their own
    std::function<void(const Event&)> onEvent_;
    std::optional<std::string> sessionID_;
    std::shared_ptr<Subprocess> process_;
    std::shared_ptr<ChildStreams> streams_;
    std::mutex writeLock_;  // guards stdin_; apart from mutex_ so a blocked write stalls no reader
    int stdin_ = -1;
    std::optional<std::chrono::steady_clock::time_point> interruptedAt_;

    std::atomic<bool> running_{false};
    std::atomic<bool> busy_{false};
    std::string buffer_;  // only touched on queue_
    std::shared_ptr<SerialQueue> queue_;

    mutable std::mutex traceLock_;
    std::optional<std::chrono::steady_clock::time_point> traceStart_;
    std::vector<std::string> traceRows_;
};

}  // namespace pevra
