/*
 * Drives a coding agent as a child process and turns its line-by-line JSON into events for one
 * handler. `make` builds the chat, `start` launches Claude Code with an input pipe kept open
 * between turns (for Codex it just marks the chat running), and `send` writes a message. Output
 * comes back through `watch` onto `queue_`, where `consume` cuts it into lines and `handle`
 * publishes what they mean; a result line ends the turn. `mutex_` guards process, handler and
 * session id, `writeLock_` the input pipe, `traceLock_` the timings. `stop` keeps the session id,
 * so a later `start` resumes the conversation.
 */
#include "agents/AgentChat.h"

#include "agents/Connectors.h"
#include "agents/DevEnvironment.h"
#include "platform/ChildStreams.h"
#include "support/Clock.h"
#include "support/PevraError.h"
#include "support/SerialQueue.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <unistd.h>

namespace pevra {

namespace {

// Guards the two values below, which all chats share. They are read when a chat starts, so a
// change reaches the next start, not a running process.
std::mutex staticsLock;
std::optional<std::string> mcpCommandValue;
std::optional<uint16_t> controlPortValue;

// Joined directly after the folder path in `systemPrompt`, hence the leading space and the bracket
// that speaks of "the path".
constexpr const char* kPromptTail =
    " (a git worktree for this task when the path contains .pevra/worktrees; commit nothing, Pevra handles git). Pevra runs the app in "
    "the simulator next to this conversation and hot-reloads Swift edits into the running app on its own; it decides whether an edit "
    "is hot or needs a rebuild and does either without being asked. Never run xcodebuild, open Xcode, or call pevra_rebuild / "
    "pevra_relaunch to \"apply\" an edit.\n"
    "When the person attaches an element from the screen, its line names the app's own types and where they are defined "
    "(file:line): open those files first; do not grep the repository for them. For any other type, pevra_where answers in an "
    "instant. Work fast: make the edit and read the 'Pevra reload:' line attached to the edit's result (hot, rebuilt, relaunched, "
    "failed with diagnostics, or nothing), then move on. Call pevra_wait_for_reload only when no such line came back, when it said "
    "Pevra was still building, or after changing files another way (a script, git). When a result says needsRebuild, Pevra is "
    "waiting on purpose: keep making every edit the change needs (other edits still hot reload), then call pevra_rebuild once at "
    "the end, and only then reply (if you don't, Pevra rebuilds when you finish, and sends you back if it fails). Before a change "
    "across several files that can't compile until the last of them is saved (renaming something used in other files, adding a "
    "parameter and updating its callers, moving code between files), call pevra_hold, make every edit, then call pevra_apply once "
    "and reply after it: your saves are collected and compiled together instead of failing one by one. Without a hold, a 'failed' "
    "result partway through such a change is expected when it names what you haven't written yet: carry on, since each save "
    "retries the files still waiting. The person is watching the simulator, so do not screenshot or inspect the UI after every "
    "change. Only test on the simulator (pevra_ui, pevra_screenshot, pevra_tap, pevra_touch, pevra_type, pevra_sequence, "
    "pevra_await) when the person asks you to test, verify or check something, when a reload failed and you need to see why, or "
    "when the change is behavioural and can't be judged from code alone. Device conditions (pevra_appearance, pevra_permission, "
    "pevra_location, pevra_push, pevra_rotate, pevra_biometrics) and evidence (pevra_logs, pevra_os_log, pevra_status for crashes) "
    "are there when they matter. For a screenshot or recording in a pull request description or comment, call pevra_attach with "
    "the file (from pevra_screenshot with fullSize: true, or pevra_record_video) and paste the Markdown it returns; never commit "
    "images or push a branch for them. With gh 2.99 or later, `gh pr create --attach ./file.png` does the same. When the reload "
    "result is hot, rebuilt or relaunched, you are done: reply with one short line (what changed, where) and end the turn. No "
    "headings, no \"what changed / verification\" sections, no re-reading the file, no status checks.";

// Strict Base64 (standard alphabet, padded); nothing when the text is not valid.
std::optional<std::string> base64Decode(const std::string& text) {
    // Empty text passes this test and decodes to an empty string, which is not the same as
    // nothing.
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding is accepted just in the last two places of the last group; a data character
            // after it fails below.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt;  // data after padding
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make three bytes: "TWFu" is 19, 22, 5, 46, giving 0x4D616E, "Man".
        // Each pad takes one byte off the end, so "TQ==" gives "M" alone.
        uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += static_cast<char>((n >> 16) & 0xff);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

std::string uuidString() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        for (auto& x : b) x = static_cast<unsigned char>(std::rand());
    }
    // Sets the marks of a random UUID: the high half of byte 6 becomes 4 and the top two bits of
    // byte 8 become 10, so 0xAB turns into 0x4B and 0xFF into 0xBF.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    char s[37];
    std::snprintf(s, sizeof s, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4],
                  b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return s;
}

// Writes all bytes; a reader that has gone away gives false, never SIGPIPE.
bool writeAll(int fd, const std::string& bytes) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // Blocking the signal for this thread leaves it pending when the reader is gone, so `write`
    // returns EPIPE instead of the default action ending the process.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    bool ok = true;
    size_t done = 0;
    while (done < bytes.size()) {
        // A pipe may take just part of the bytes, so the loop goes on from `done`; an interrupted
        // call is made again.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok && errno == EPIPE) {
        // Consume the SIGPIPE this thread raised before unblocking it again.
        timespec zero{0, 0};
        // With a zero timeout this returns at once when no signal is pending, so the loop doesn't
        // wait.
        while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

std::string textual(const JSONValue& v) { return v.is_string() ? v.get<std::string>() : Json::dump(v); }

// Gives a pointer into `obj`, good only while that object lives unchanged; null when `obj` is no
// object or lacks the key. The typed readers below build on it and treat a wrong type like a
// missing key, so callers need one test for both.
const JSONValue* member(const JSONValue& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const JSONValue& obj, const char* key) {
    auto m = member(obj, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::optional<int64_t> intMember(const JSONValue& obj, const char* key) {
    auto m = member(obj, key);
    if (!m || !m->is_number_integer()) return std::nullopt;
    return m->get<int64_t>();
}

bool trueMember(const JSONValue& obj, const char* key) {
    auto m = member(obj, key);
    return m && m->is_boolean() && m->get<bool>();
}

}  // namespace

// --- statics ---

void AgentChat::setMCPCommand(std::optional<std::string> path) {
    std::lock_guard lock(staticsLock);
    mcpCommandValue = std::move(path);
}
std::optional<std::string> AgentChat::mcpCommand() {
    std::lock_guard lock(staticsLock);
    return mcpCommandValue;
}
void AgentChat::setControlPort(std::optional<uint16_t> port) {
    std::lock_guard lock(staticsLock);
    controlPortValue = port;
}
std::optional<uint16_t> AgentChat::controlPort() {
    std::lock_guard lock(staticsLock);
    return controlPortValue;
}

// These texts are also the keys `backendFromRaw` compares with, so rewording one makes its earlier
// form unreadable; the same holds for the permissions.
std::string AgentChat::rawValue(Backend b) { return b == Backend::claude ? "Claude Code" : "Codex"; }
std::optional<AgentChat::Backend> AgentChat::backendFromRaw(const std::string& raw) {
    for (Backend b : allBackends())
        if (rawValue(b) == raw) return b;
    return std::nullopt;
}
std::string AgentChat::rawValue(Permission p) {
    switch (p) {
        case Permission::edits: return "Edits, commands + Pevra tools";
        case Permission::everything: return "Everything (no prompts)";
        case Permission::plan: return "Plan only";
    }
    return {};
}
std::optional<AgentChat::Permission> AgentChat::permissionFromRaw(const std::string& raw) {
    for (Permission p : allPermissions())
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}
const std::vector<AgentChat::Permission>& AgentChat::allPermissions() {
    // `permissionFromRaw` searches this list, so a new permission can be read back only when it
    // stands here as well.
    static const std::vector<Permission> all = {Permission::edits, Permission::everything, Permission::plan};
    return all;
}
const std::vector<AgentChat::Backend>& AgentChat::allBackends() {
    static const std::vector<Backend> all = {Backend::claude, Backend::codex};
    return all;
}

std::string AgentChat::shellQuoted(const std::string& path) { return "'" + Text::replacingAll(path, "'", "'\\''") + "'"; }

std::string AgentChat::systemPrompt(const std::string& project, const std::string& folder) {
    return "You are working inside Pevra on the task \"" + project + "\". The iOS project lives at " + folder + kPromptTail;
}

// Matches a name containing opus-5-5, or exactly the short name `opus`; no model chosen gives
// false.
bool AgentChat::hasFastMode(const std::optional<std::string>& model) {
    return model && (Text::contains(*model, "opus-5-5") || *model == "opus");
}

std::optional<std::string> AgentChat::minimumVersion(const std::optional<std::string>& model) {
    if (!model) return std::nullopt;
    if (Text::contains(*model, "opus-5-5")) return "2.1.280";
    if (Text::contains(*model, "fable")) return "2.1.251";
    return std::nullopt;
}

// Decides whether a choice becomes a command-line option: unset, empty and "default" leave it out,
// so the program's own setting applies.
bool AgentChat::usable(const std::optional<std::string>& value) { return value && !value->empty() && *value != "default"; }

// --- object ---

std::shared_ptr<AgentChat> AgentChat::make(Backend backend, std::optional<std::string> model, Permission permission, std::string folder,
                                           std::string systemPrompt, std::optional<std::string> resume, std::optional<std::string> effort,
                                           bool fast) {
    // Held by a shared_ptr from the start, because `weak_from_this` in the callbacks depends on
    // it.
    auto chat = std::shared_ptr<AgentChat>(new AgentChat());
    chat->backend_ = backend;
    chat->model_ = std::move(model);
    chat->permission_ = permission;
    chat->folder_ = std::move(folder);
    chat->systemPrompt_ = std::move(systemPrompt);
    // A given session id lands in the same field that a running chat fills, so `claudeArguments`
    // resumes both in one way.
    chat->sessionID_ = std::move(resume);
    chat->effort_ = std::move(effort);
    chat->fast_ = fast;
    chat->onEvent_ = [](const Event&) {};
    chat->queue_ = SerialQueue::create("pevra.agentchat");
    return chat;
}

AgentChat::~AgentChat() {
    if (stdin_ >= 0) ::close(stdin_);
}

void AgentChat::setOnEvent(std::function<void(const Event&)> fn) {
    std::lock_guard lock(mutex_);
    onEvent_ = std::move(fn);
}

void AgentChat::publish(const Event& event) {
    std::function<void(const Event&)> fn;
    {
        std::lock_guard lock(mutex_);
        // The handler is copied and then called without the lock, so it may call back into the
        // chat, to read `sessionID` or set another handler. One replaced meanwhile can still
        // receive this event.
        fn = onEvent_;
    }
    if (fn) fn(event);
}

std::optional<std::string> AgentChat::sessionID() const {
    std::lock_guard lock(mutex_);
    return sessionID_;
}

std::vector<std::string> AgentChat::trace() const {
    std::lock_guard lock(traceLock_);
    return traceRows_;
}

void AgentChat::note(const std::string& label, bool reset) {
    std::lock_guard lock(traceLock_);
    auto now = std::chrono::steady_clock::now();
    if (reset) {
        traceStart_ = now;
        traceRows_.clear();
    }
    // Nothing is kept before the first reset, which `send` makes. After 200 rows later ones are
    // dropped, so the rows show how the turn began.
    if (!traceStart_ || traceRows_.size() >= 200) return;
    char head[32];
    std::snprintf(head, sizeof head, "%6.2fs  ", std::chrono::duration<double>(now - *traceStart_).count());
    traceRows_.push_back(head + label);
}

std::vector<std::string> AgentChat::claudeArguments() const {
    // JSON lines both ways let one process serve many turns; the partial messages are what
    // `handle` receives as stream_event.
    std::vector<std::string> args = {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                                     "--include-partial-messages"};
    if (usable(model_)) args.insert(args.end(), {"--model", *model_});
    if (usable(effort_)) args.insert(args.end(), {"--effort", *effort_});
    switch (permission_) {
        case Permission::edits:
            // Two lists with different jobs: --allowedTools names what runs without asking,
            // --tools which built-in tools are there at all. A new built-in tool belongs in both,
            // while `mcp__pevra` stands just in the first because it is a server, not a built-in.
            args.insert(args.end(), {"--permission-mode", "acceptEdits", "--allowedTools",
                                     "mcp__pevra,Read,Edit,Write,MultiEdit,NotebookEdit,Glob,Grep,LS,Bash,WebFetch,WebSearch,TodoWrite,Task",
                                     "--tools", "Read,Edit,Write,MultiEdit,NotebookEdit,Glob,Grep,Bash,WebFetch,WebSearch,TodoWrite,Task"});
            break;
        case Permission::everything: args.push_back("--dangerously-skip-permissions"); break;
        case Permission::plan: args.insert(args.end(), {"--permission-mode", "plan"}); break;
    }
    if (!systemPrompt_.empty()) args.insert(args.end(), {"--append-system-prompt", systemPrompt_});
    auto command = mcpCommand();
    if (command) {
        JSONValue servers = Connectors::sessionServers();
        // Set after the connectors are read, so this entry replaces one of the same name.
        servers["pevra"] = {{"command", *command}, {"args", JSONValue::array({"mcp"})}};
        // With the strict option just the servers given here are used, not those from the person's
        // own Claude configuration, so the connectors have to be passed along.
        args.insert(args.end(), {"--mcp-config", Json::dump(JSONValue{{"mcpServers", servers}}), "--strict-mcp-config"});
    }
    JSONValue settings = JSONValue::object();
    if (command) {
        // A hook's command goes through a shell, so a path with a space needs the quotes: '/My
        // Apps/pevra' hook.
        std::string quoted = shellQuoted(*command);
        // After a file edit the program runs `hook`, and when it is about to end a turn
        // `hook-stop`, with limits of 20 and 600 seconds.
        settings["hooks"] = {
            {"PostToolUse", JSONValue::array({{{"matcher", "Edit|Write|MultiEdit|NotebookEdit"},
                                               {"hooks", JSONValue::array({{{"type", "command"}, {"command", quoted + " hook"}, {"timeout", 20}}})}}})},
            {"Stop", JSONValue::array({{{"hooks", JSONValue::array({{{"type", "command"}, {"command", quoted + " hook-stop"}, {"timeout", 600}}})}}})},
        };
    }
    if (fast_) settings["fastMode"] = true;
    if (!settings.empty()) args.insert(args.end(), {"--settings", Json::dump(settings)});
    // `sessionID` takes `mutex_`, so this method must be called without it.
    if (auto id = sessionID()) args.insert(args.end(), {"--resume", *id});
    return args;
}

std::map<std::string, std::string> AgentChat::claudeEnvironment() {
    auto env = Shell::environment();
    env["CLAUDE_CODE_ENTRYPOINT"] = "pevra";
    if (auto port = controlPort()) env["PEVRA_CONTROL_PORT"] = std::to_string(*port);
    // Claude Code sets this for the processes it starts; left in, the child would look like a
    // session nested in another.
    env.erase("CLAUDECODE");
    return env;
}

void AgentChat::start() {
    if (backend_ == Backend::codex) {
        // Codex gets no process at this point: `send` hands each turn to `runCodexTurn`.
        running_ = true;
        return;
    }
    auto install = DevEnvironment::claudeInstall();
    if (!install) throw PevraError("Claude Code CLI not found");
    Subprocess::Options options;
    options.executable = install->path;
    options.arguments = claudeArguments();
    options.cwd = folder_;
    options.environment = claudeEnvironment();
    options.stdinPipe = true;
    options.recorded = true;
    std::shared_ptr<Subprocess> child;
    try {
        child = Subprocess::spawn(options);
    } catch (const std::exception& e) {
        // An update may have moved or replaced the program, so the install is looked at afresh for
        // the next attempt.
        DevEnvironment::refreshClaude();
        throw PevraError("Couldn't start Claude Code at " + install->path + ": " + e.what() +
                         ". If it was just updated, try again; otherwise reinstall the claude command-line tool.");
    }
    // A duplicate owned by the chat, so its lifetime is separate from `child`; once the
    // `Subprocess` end is closed, closing this one ends the agent's input. The close-on-exec flag
    // keeps it out of programs started later, which would otherwise hold the pipe open. On failure
    // it is -1, which `writeLine` takes for no input.
    int input = ::fcntl(child->stdinFd(), F_DUPFD_CLOEXEC, 0);
    child->closeStdin();

    std::weak_ptr<AgentChat> weak = weak_from_this();
    std::weak_ptr<Subprocess> weakChild = child;
    auto onExit = [weak, weakChild](int status, std::string rest) {
        auto self = weak.lock();
        if (!self) return;
        {
            // A chat stopped and started again already runs a newer process: leave its state alone.
            std::lock_guard lock(self->mutex_);
            auto mine = weakChild.lock();
            if (mine && self->process_ == mine) {
                self->running_ = false;
                self->busy_ = false;
            }
        }
        // Through the queue, so every event of the drained output comes before `exited`.
        self->queue_->async([weak, lines = LineBuffer::lines(rest), status] {
            auto chat = weak.lock();
            if (!chat) return;
            for (const auto& line : lines) chat->publish(Stderr{line});
            chat->publish(Exited{status});
        });
    };
    {
        std::lock_guard lock(writeLock_);
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = input;
    }
    {
        std::lock_guard lock(mutex_);
        // Set before `watch`: for a child that ends at once, `onExit` must find it here, or
        // `running_` would stay true after the exit.
        process_ = child;
        running_ = true;
    }
    watch(child, false, onExit);
}

void AgentChat::watch(const std::shared_ptr<Subprocess>& child, bool codex, std::function<void(int, std::string)> onExit) {
    std::weak_ptr<AgentChat> weak = weak_from_this();
    auto errLines = std::make_shared<LineBuffer>();
    auto queue = queue_;
    ChildStreams::Handlers handlers;
    handlers.onStdout = [weak, queue, codex](std::string_view chunk) {
        if (chunk.empty() || weak.expired()) return;
        // The chunk is copied because the task runs after this call has returned. Parsing on the
        // serial queue keeps the chunks in order and `buffer_` free of a lock.
        queue->async([weak, codex, data = std::string(chunk)] {
            auto self = weak.lock();
            if (!self) return;
            self->consume(data, codex);
        });
    };
    // Stderr is published directly on the calling thread, so its lines keep no fixed order against
    // the events from stdout.
    handlers.onStderr = [weak, errLines](std::string_view chunk) {
        if (chunk.empty()) return;
        auto self = weak.lock();
        if (!self) return;
        for (auto& line : errLines->add(chunk)) self->publish(Stderr{line});
    };
    // An unfinished last line of stderr has no newline to release it, so it is taken here.
    handlers.onExit = [errLines, onExit](int status) { onExit(status, errLines->takePending()); };
    auto streams = ChildStreams::watch(child, std::move(handlers));
    std::lock_guard lock(mutex_);
    streams_ = streams;
}

bool AgentChat::writeLine(const JSONValue& message) {
    std::string line = Json::dump(message) + "\n";
    // Held for the whole write, so two messages can't mix within a line.
    std::lock_guard lock(writeLock_);
    if (stdin_ < 0) return false;
    return writeAll(stdin_, line);
}

void AgentChat::send(const std::string& text) {
    // Set before the write: the answer is handled on another thread and may clear it at once, and
    // setting it afterwards would leave the chat busy with no turn running.
    busy_ = true;
    note("sent", true);
    if (backend_ == Backend::codex) {
        runCodexTurn(text);
        return;
    }
    bool alive;
    {
        std::lock_guard lock(mutex_);
        alive = process_ && process_->isRunning();
    }
    JSONValue message = {{"type", "user"},
                         {"message", {{"role", "user"}, {"content", JSONValue::array({{{"type", "text"}, {"text", text}}})}}}};
    if (!alive || !writeLine(message)) {
        // Nothing will answer this turn: say so rather than stay busy for ever.
        busy_ = false;
        publish(Error{"agent is not running"});
    }
}

void AgentChat::interrupt() {
    std::shared_ptr<Subprocess> child;
    {
        std::lock_guard lock(mutex_);
        child = process_;
    }
    if (!child || !child->isRunning()) return;
    if (backend_ == Backend::codex) {
        // A Codex turn lives in its process, so ending the process ends the turn.
        child->terminate();
        return;
    }
    // Asks over the input pipe first, so the process can live on and take the next message. The
    // SIGINT below follows just when the turn is still unfinished by then.
    writeLine({{"type", "control_request"}, {"request_id", uuidString()}, {"request", {{"subtype", "interrupt"}}}});
    auto stamp = Clock::current().now();
    {
        std::lock_guard lock(mutex_);
        interruptedAt_ = stamp;
    }
    std::weak_ptr<AgentChat> weak = weak_from_this();
    GlobalPool::asyncAfter(3.0, [weak, stamp] {
        auto self = weak.lock();
        if (!self || !self->busy_) return;
        std::shared_ptr<Subprocess> p;
        {
            std::lock_guard lock(self->mutex_);
            // `busy_` alone is not enough: if the turn ended and a new one was sent in the
            // meantime, it is true again. The result cleared `interruptedAt_`, so the stamps
            // differ and the new turn is left alone; a second interrupt also changes the stamp and
            // brings its own check.
            if (self->interruptedAt_ != stamp) return;
            p = self->process_;
        }
        if (p && p->isRunning()) p->signal(SIGINT);
    });
}

void AgentChat::stop() {
    std::shared_ptr<Subprocess> child;
    {
        std::lock_guard lock(mutex_);
        child = process_;
    }
    // Ending the child first also frees a send that is blocked writing to a full pipe.
    if (child) child->terminate();
    {
        std::lock_guard lock(writeLock_);
        if (stdin_ >= 0) ::close(stdin_);
        // Marks the input closed, so `writeLine` returns false instead of writing to a descriptor
        // number that may have been reused.
        stdin_ = -1;
    }
    std::lock_guard lock(mutex_);
    // With the process forgotten, the late `onExit` of this child no longer matches and can't
    // reset the flags of a newer start; `Exited` is still published.
    process_.reset();
    running_ = false;
    busy_ = false;
}

// --- Claude Code stream ---

void AgentChat::consume(std::string_view data, bool codex) {
    // A chunk may hold several lines or part of one. Given {"a":1}, a newline and {"b" the first 8
    // bytes are handled and erased, and the last 4 wait for the next chunk.
    buffer_.append(data);
    size_t from = 0;
    for (;;) {
        auto nl = buffer_.find('\n', from);
        if (nl == std::string::npos) break;
        std::string_view line(buffer_.data() + from, nl - from);
        from = nl + 1;
        if (line.empty()) continue;
        auto json = Json::parse(line);
        if (!json || !json->is_object()) continue;
        if (codex)
            handleCodex(*json);
        else
            handle(*json);
    }
    // Erased after the loop, since `line` is a view into the buffer.
    buffer_.erase(0, from);
}

void AgentChat::handle(const JSONValue& object) {
    auto type = stringMember(object, "type");
    if (!type) return;
    if (*type == "system") {
        auto subtype = stringMember(object, "subtype");
        if (subtype == "init") {
            Ready ready;
            {
                std::lock_guard lock(mutex_);
                // An announcement without an id keeps the conversation we have.
                if (auto id = stringMember(object, "session_id")) sessionID_ = id;
                ready.sessionID = sessionID_.value_or("");
            }
            ready.model = stringMember(object, "model").value_or("?");
            if (auto tools = member(object, "tools"); tools && tools->is_array()) ready.tools = static_cast<int>(tools->size());
            if (auto servers = member(object, "mcp_servers"); servers && servers->is_array()) {
                for (const auto& s : *servers) {
                    if (!s.is_object()) continue;
                    auto name = member(s, "name");
                    auto status = member(s, "status");
                    ready.mcp.push_back((name ? textual(*name) : "?") + ": " + (status ? textual(*status) : "?"));
                }
            }
            publish(ready);
        } else if (subtype == "api_retry") {
            Retrying r;
            r.attempt = static_cast<int>(intMember(object, "attempt").value_or(0));
            r.of = static_cast<int>(intMember(object, "max_retries").value_or(0));
            r.delayMs = static_cast<int>(intMember(object, "retry_delay_ms").value_or(0));
            // The status stays unset when the message has none, and the trace then says "no
            // response"; the other numbers fall back to 0.
            if (auto s = intMember(object, "error_status")) r.status = static_cast<int>(*s);
            note("API retry " + std::to_string(r.attempt) + "/" + std::to_string(r.of) + " in " + std::to_string(r.delayMs) + " ms (" +
                     (r.status ? std::to_string(*r.status) : std::string("no response")) + ")",
                 false);
            publish(r);
        }
        return;
    }
    if (*type == "stream_event") {
        auto event = member(object, "event");
        if (!event || !event->is_object()) return;
        auto etype = stringMember(*event, "type");
        if (etype == "message_start") {
            note("model call", false);
        } else if (etype == "content_block_start") {
            auto block = member(*event, "content_block");
            if (!block || !block->is_object()) return;
            auto btype = stringMember(*block, "type");
            auto name = stringMember(*block, "name");
            note("  " + btype.value_or("?") + (name ? " " + *name : std::string()), false);
            // Announced as soon as the block opens, with empty input because that is still being
            // written. The finished assistant message publishes the same id again with the full
            // input, so a receiver must update by id, not count both.
            if (btype == "tool_use") publish(ToolUse{stringMember(*block, "id").value_or(""), name.value_or("?"), JSONValue::object()});
        } else if (etype == "content_block_delta") {
            auto delta = member(*event, "delta");
            if (!delta || !delta->is_object()) return;
            auto dtype = stringMember(*delta, "type");
            if (dtype == "text_delta") {
                // The pieces here are followed by the whole text as `AssistantText`; a receiver
                // that appended both would show it twice.
                if (auto t = stringMember(*delta, "text")) publish(TextDelta{*t});
            } else if (dtype == "thinking_delta") {
                if (auto t = stringMember(*delta, "thinking")) publish(ThinkingDelta{*t});
            }
        } else if (etype == "message_stop") {
            note("  done writing", false);
        }
        return;
    }
    if (*type == "assistant" || *type == "user") {
        auto message = member(object, "message");
        if (!message || !message->is_object()) return;
        auto content = member(*message, "content");
        if (!content || !content->is_array()) return;
        for (const auto& block : *content) {
            if (!block.is_object()) continue;
            auto btype = stringMember(block, "type");
            if (*type == "assistant") {
                if (btype == "text") {
                    if (auto t = stringMember(block, "text")) publish(AssistantText{*t});
                } else if (btype == "tool_use") {
                    auto input = member(block, "input");
                    publish(ToolUse{stringMember(block, "id").value_or(""), stringMember(block, "name").value_or("?"),
                                 input && input->is_object() ? *input : JSONValue::object()});
                }
                continue;
            }
            if (btype != "tool_result") continue;
            ToolResult result;
            result.id = stringMember(block, "tool_use_id").value_or("");
            result.isError = trueMember(block, "is_error");
            if (auto c = member(block, "content")) {
                // The content is either one text or a list of parts; text parts are joined by
                // newlines and pictures go to `images`.
                if (c->is_string()) {
                    result.text = c->get<std::string>();
                } else if (c->is_array()) {
                    std::vector<std::string> texts;
                    for (const auto& item : *c) {
                        auto itype = stringMember(item, "type");
                        if (itype == "text") {
                            if (auto t = stringMember(item, "text")) texts.push_back(*t);
                        } else if (itype == "image") {
                            auto source = member(item, "source");
                            if (!source || !source->is_object()) continue;
                            // A picture that isn't valid Base64 is left out, and the rest of the
                            // result still goes through.
                            if (auto data = stringMember(*source, "data"))
                                if (auto bytes = base64Decode(*data)) result.images.push_back(*bytes);
                        }
                    }
                    result.text = Text::joined(texts, "\n");
                }
            }
            note("  tool result", false);
            publish(result);
        }
        return;
    }
    if (*type == "result") {
        bool isError = trueMember(object, "is_error");
        auto fastState = stringMember(object, "fast_mode_state");
        // Cleared before `TurnDone` is published, so a handler that sends the next message at once
        // isn't marked idle afterwards.
        busy_ = false;
        {
            std::lock_guard lock(mutex_);
            // Tells a delayed check from `interrupt` that its turn is over.
            interruptedAt_.reset();
        }
        note(std::string("result") + (isError ? " (error)" : "") + (fastState ? ", fast mode " + *fastState : std::string()), false);
        // Reported just for a chat that asked for fast mode, and before `TurnDone`, so the
        // receiver knows the state when the turn closes.
        if (fast_ && fastState) publish(FastMode{*fastState, stringMember(object, "fast_mode_disabled_reason")});
        TurnDone done;
        done.result = stringMember(object, "result").value_or("");
        if (auto c = member(object, "total_cost_usd"); c && c->is_number()) done.costUSD = c->get<double>();
        done.durationMs = intMember(object, "duration_ms");
        done.isError = isError;
        publish(done);
    }
}

// --- line buffer ---

std::vector<std::string> AgentChat::LineBuffer::add(std::string_view data) {
    std::string ready;
    {
        std::lock_guard lock(lock_);
        pending_.append(data);
        // The last newline splits finished from unfinished text: after "ab\ncd" the call returns
        // ab and keeps cd, and a following "e\n" gives cde. Waiting for the newline also means a
        // UTF-8 character cut between chunks is whole again before `lines` repairs the text.
        auto nl = pending_.rfind('\n');
        if (nl == std::string::npos) return {};
        ready = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
    }
    return lines(ready);
}

std::string AgentChat::LineBuffer::takePending() {
    std::lock_guard lock(lock_);
    std::string rest;
    // The swap empties the buffer in the same step, so the text can't be returned twice.
    rest.swap(pending_);
    return rest;
}

std::vector<std::string> AgentChat::LineBuffer::lines(std::string_view data) {
    // Lines end at LF; a CR before it is part of the ending, not of the line.
    std::vector<std::string> out;
    std::string text = Text::repairUTF8(data);
    for (const auto& piece : Text::split(text, '\n')) {
        // Spaces at both ends go along with the CR, and a line left empty is dropped.
        std::string_view t = Text::trim(piece, " \t\r\n\v\f");
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

}  // namespace pevra
