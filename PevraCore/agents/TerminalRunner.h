#pragma once
#include "agents/DevEnvironment.h"
#include "agents/MainQueue.h"
#include "platform/PseudoTerminal.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pevra {

/// What the progress runners share (the agent's update and sign-in, a connector's sign-in): one
/// program run under a pseudo-terminal in the person's own environment with TERM=dumb, and a state
/// whose changes reach `onState` on the main queue, asynchronously, once per change. The child's
/// handlers hold the runner weakly: releasing the runner does not end the child.
template <class State>
class TerminalRunner : public std::enable_shared_from_this<TerminalRunner<State>> {
public:
    virtual ~TerminalRunner() = default;

    /// Called on the main queue with every new state; set it before start().
    void setOnState(std::function<void(const State&)> fn) {
        std::lock_guard lock(mutex_);
        onState_ = std::move(fn);
    }
    State state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    /// Ends the child (SIGTERM); its end is then handled like any other.
    void cancel() {
        std::lock_guard lock(mutex_);
        if (process_) process_->terminate();
        process_.reset();
    }

    /// Keeps the last 8,000 characters once the text passes 20,000 (characters are graphemes).
    static void appendBounded(std::string& buffer, const std::string& text);

protected:
    explicit TerminalRunner(State initial) : state_(std::move(initial)) {}

    /// Under mutex_: a new state reaches onState only when it differs from the current one.
    void assignLocked(const State& s) {
        if (s == state_) return;
        state_ = s;
        std::weak_ptr<TerminalRunner> weak = this->weak_from_this();
        MainQueue::post([weak, s] {
            auto self = weak.lock();
            if (!self) return;
            std::function<void(const State&)> fn;
            {
                std::lock_guard lock(self->mutex_);
                fn = self->onState_;
            }
            if (fn) fn(s);
        });
    }

    /// Starts `program arguments` under a terminal. Output chunks, decoded as UTF-8, go to
    /// handleOutput; the end goes to handleEnd; both on the reader thread, never overlapping.
    /// Gives the launch error's description when the child could not start.
    std::optional<std::string> launch(const std::string& program, const std::vector<std::string>& arguments);

    /// Runs `claude arguments` under a terminal; a missing program or a failed launch becomes
    /// the state `failed(text)` makes.
    void startClaude(const std::vector<std::string>& arguments, const std::function<State(std::string)>& failed) {
        auto install = DevEnvironment::claudeInstall();
        std::optional<std::string> error = install ? launch(install->path, arguments) : std::string("Claude Code is not installed");
        if (!error) return;
        std::lock_guard lock(mutex_);
        assignLocked(failed(*error));
        process_.reset();
    }

    virtual void handleOutput(const std::string& text) = 0;
    virtual void handleEnd(int status) = 0;

    mutable std::mutex mutex_;
    State state_;
    std::string buffer_;
    std::shared_ptr<PseudoTerminal> process_;
    std::shared_ptr<PseudoTerminal> input_;  // kept after cancel for code entry

private:
    std::function<void(const State&)> onState_ = [](const State&) {};
};

namespace TerminalText {
/// Decodes a chunk, cleans it of terminal control sequences and appends it to the bounded buffer.
void appendCleaned(std::string& buffer, std::string_view chunk);
void appendBounded(std::string& buffer, const std::string& text);
/// The first `n` graphemes.
std::string prefix(const std::string& text, size_t n);
/// Lines cut at "\n", each trimmed of spaces and tabs.
std::vector<std::string> trimmedLines(const std::string& text);
}  // namespace TerminalText

template <class State>
void TerminalRunner<State>::appendBounded(std::string& buffer, const std::string& text) {
    TerminalText::appendBounded(buffer, text);
}

template <class State>
std::optional<std::string> TerminalRunner<State>::launch(const std::string& program, const std::vector<std::string>& arguments) {
    std::weak_ptr<TerminalRunner> weak = this->weak_from_this();
    PseudoTerminal::Options options;
    options.executable = program;
    options.arguments = arguments;
    options.environment = PseudoTerminal::dumbTerminalEnvironment();
    try {
        auto terminal = PseudoTerminal::spawn(
            options,
            [weak](std::string_view chunk) {
                if (chunk.empty()) return;
                if (auto self = weak.lock()) self->handleOutput(std::string(chunk));
            },
            [weak](int status) {
                if (auto self = weak.lock()) self->handleEnd(status);
            });
        std::lock_guard lock(mutex_);
        process_ = terminal;
        input_ = terminal;
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace pevra
