// The agent's turns: starting it, sending and delivering turns, and its events.
#include "chat/ChatVM.h"

#include "chat/ChatText.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

using namespace chattext;

namespace {

// Joins several lambdas into one callable, so that std::visit picks the overload matching the
// event's type.
template <class... F>
struct Visitor : F... {
    using F::operator()...;
};
// Lets Visitor{...} be written without naming the lambdas' types.
template <class... F>
Visitor(F...) -> Visitor<F...>;

}  // namespace

// Replaces any agent with one launched from the current settings, resuming sessionID_ when there
// is one. If the launch throws, chat_ stays null, and deliver() tells the failure by that.
void ChatVM::start() {
    stop();
    std::string name = project_->displayName();
    const std::string folder = project_->folder();
    if (name.empty()) name = Files::lastComponent(folder);
    const auto& s = *settings_;
    ChatAgent::Launch launch;
    launch.backend = s.backend();
    launch.model = s.model();
    launch.permission = s.permission();
    launch.folder = folder;
    launch.systemPrompt = AgentChat::systemPrompt(name, folder);
    launch.resume = sessionID_;
    if (s.backend() == Backend::claude) {
        launch.effort = s.effort();
        launch.fast = s.fast();
    }
    auto agent = engine_->makeAgent(launch);
    const uint64_t generation = ++generation_;
    auto post = post_;
    // The event is copied into the posted call, because it is handled after this callback has
    // returned.
    agent->setOnEvent([post, this, generation](const AgentChat::Event& event) {
        post->post([this, generation, event] {
            if (generation == generation_) handle(event);
        });
    });
    try {
        agent->start();
    } catch (const std::exception& e) {
        setStatus(e.what());
        conversation_->append(Message::make(Message::Kind::error, e.what()));
        return;
    }
    chat_ = std::move(agent);
    agentPermission_ = s.permission();
    restartBeforeTurn_ = false;
    setStatus(s.backend() == Backend::claude ? "Starting Claude Code…" : "Ready (Codex)");
}

// With no agent it still raises the number and clears busy_, so code that goes on to run a turn
// must set busy_ afterwards. queued_ is kept.
void ChatVM::stop() {
    if (chat_) chat_->stop();
    chat_.reset();
    ++generation_;  // what the dropped agent had already queued is not applied
    setBusy(false);
}

// Given text passes through the composer, so it is trimmed like typed text, and a blank one sends
// nothing. The prompt then goes one of three ways: queued behind the running turn, delivered at
// once, or held until the sign-in and version check comes back.
void ChatVM::send(std::optional<std::string> text, bool echo, std::optional<std::string> shown,
                  std::vector<Attached> attachments) {
    if (text) conversation_->setInput(*text);
    const std::string trimmedInput = trimmed(conversation_->input());
    if (trimmedInput.empty()) return;
    // A resend passes echo as false, because its user message already stands in the conversation.
    if (echo) {
        Message m = Message::make(Message::Kind::user, trimmedInput);
        m.shown = std::move(shown);
        m.attachments = std::move(attachments);
        conversation_->append(std::move(m));
        transcript_->scheduleSave();
    }
    conversation_->setInput({});
    // queued_ holds one prompt, so a later send in the same turn replaces it. stopRequested_ makes
    // the turn's end count as an interruption, and the queued prompt is delivered then.
    if (busy_ && agentRunning()) {
        queued_ = trimmedInput;
        stopRequested_ = true;
        chat_->interrupt();
        return;
    }
    // Set before the check returns, so that meanwhile retry() does nothing, and a warm() check
    // that ends now starts no agent.
    setBusy(true);
    // Codex, and an agent that already runs, skip the sign-in and version checks.
    if (settings_->backend() == Backend::codex || agentRunning()) {
        deliver(trimmedInput);
        return;
    }
    struct Check {
        bool signedIn = true;
        std::optional<AgentAuth::VersionNeed> tooOld;
    };
    post_->run(
        [engine = engine_, model = settings_->model()] {
            return Check{engine->loggedIn().value_or(true), engine->cliTooOld(model)};
        },
        [this, trimmedInput](Check c) {
            // A too old program is dealt with before a missing sign-in. In both cases the turn
            // ends here and recovery is handed the prompt.
            if (c.tooOld) {
                setBusy(false);
                recovery_->waitForUpdate(*c.tooOld, trimmedInput);
            } else if (c.signedIn) {
                deliver(trimmedInput);
            } else {
                setBusy(false);
                recovery_->waitForSignIn(trimmedInput);
            }
        },
        // A check that cannot be read is no reason to hold the turn back: the agent says more.
        [this, trimmedInput](const std::string&) { deliver(trimmedInput); });
}

// The one place where a prompt reaches the agent, from send(), retry(), endOfTurn() and exited()
// alike. lastPrompt_ therefore holds the text that a failure offers for retry.
void ChatVM::deliver(const std::string& text) {
    lastTurn_ = Clock::current().now();
    lastPrompt_ = text;
    // A new prompt lets warm() try again and lets the next failure outside a turn be shown.
    warmFailed_ = false;
    // A permission changed during the last turn reaches the agent before this one.
    if (restartBeforeTurn_ && agentRunning() && agentPermission_ != settings_->permission()) stop();
    restartBeforeTurn_ = false;
    if (!agentRunning()) start();
    // The launch failed, and start() has already shown the error.
    if (!chat_) {
        setBusy(false);
        return;
    }
    // Needed even after send() has set it, since a start or restart above goes through stop(),
    // which clears it.
    setBusy(true);
    project_->sessionInfo("agent · chat: " + firstChars(text, 80));
    // The note goes to the agent alone: lastPrompt_ and the shown message keep the plain text.
    chat_->send(text + "\n\n" + turnNote);
}

// Sends a failed message's prompt again without a new user message. Does nothing while a turn
// runs, or once the message's retry text is used up.
void ChatVM::retry(const Message& message) {
    if (!message.retry || busy_) return;
    // Copied first, because the message may be an element of the list edited below, as it is from
    // retryAt(), and the edit resets its retry text.
    const std::string text = *message.retry;
    const auto& messages = conversation_->messages();
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].id == message.id) conversation_->edit(i, [](Message& m) { m.retry.reset(); });
    // The resend planned for when the network returns is called off, since the prompt goes out
    // now.
    recovery_->setRetryWhenOnline(false);
    deliver(text);
}

void ChatVM::retryAt(int row) {
    const auto& messages = conversation_->messages();
    // A row outside the list is ignored.
    if (row < 0 || size_t(row) >= messages.size()) return;
    retry(messages[size_t(row)]);
}

// Only asks the agent to stop. busy_ stays set until the turn's end or the agent's exit arrives,
// and stopRequested_ makes either read as a stop and not as a failure.
void ChatVM::interrupt() {
    if (!busy_) return;
    stopRequested_ = true;
    if (chat_) chat_->interrupt();
}

// Returns true when the text was a version error and is dealt with, so callers skip their other
// failure handling.
bool ChatVM::noteVersionError(const std::string& text) {
    if (!recovery_->noteVersionError(text)) return false;
    setBusy(false);
    stop();
    return true;
}

// ---- Events --------------------------------------------------------------------------------

void ChatVM::handle(const AgentChat::Event& event) {
    const bool streaming = std::holds_alternative<AgentChat::TextDelta>(event) || std::holds_alternative<AgentChat::ThinkingDelta>(event);
    auto& talk = *conversation_;
    // Streamed text is flushed ahead of any other event, so that the event finds it already in the
    // messages.
    if (!streaming) talk.flushStream();
    using K = Message::Kind;
    std::visit(
        Visitor{
            [&](const AgentChat::Ready& e) {
                std::string entry = "pevra: not connected";
                bool connected = false;
                // Two passes, because the questions differ: any entry starting with "pevra:
                // connected" counts as connected, while the status shows the first entry starting
                // with "pevra". With neither, the default text above stays.
                for (const auto& m : e.mcp) {
                    if (Text::startsWith(m, "pevra: connected")) connected = true;
                }
                for (const auto& m : e.mcp)
                    if (Text::startsWith(m, "pevra")) {
                        entry = m;
                        break;
                    }
                if (settings_->backend() == Backend::claude && !connected)
                    talk.append(Message::make(K::info, "Pevra's tools didn't start in this conversation (" + entry +
                                                           "). The agent can still edit files but can't see or drive the "
                                                           "simulator. Start a new conversation to try again."));
                // An empty id does not overwrite the one already known.
                if (!e.sessionID.empty()) {
                    setSessionID(e.sessionID);
                    if (onSessionID) onSessionID(e.sessionID);
                }
                setStatus(e.model + " · " + std::to_string(e.tools) + " tools · " + entry);
            },
            [&](const AgentChat::TextDelta& e) { talk.streamText(e.text); },
            [&](const AgentChat::AssistantText& e) {
                talk.clearThought();
                if (noteVersionError(e.text)) return;
                // A reply is the agent's own words: quoting "not logged in" is no sign-in failure.
                const auto& messages = talk.messages();
                // The whole reply replaces what was streamed into the open message. With no open
                // message it gets one of its own, unless it is empty.
                if (!messages.empty() && messages.back().kind == K::assistant && messages.back().streaming) {
                    talk.edit(messages.size() - 1, [&](Message& m) {
                        m.text = e.text;
                        m.streaming = false;
                    });
                } else if (!e.text.empty()) {
                    talk.append(Message::make(K::assistant, e.text));
                }
            },
            [&](const AgentChat::ToolUse& e) {
                talk.clearThought();
                std::string input;
                try {
                    // The strict handler throws on text that is not valid UTF-8, which the catch
                    // below turns into an empty input.
                    input = e.input.dump(-1, ' ', false, JSONValue::error_handler_t::strict);
                } catch (const std::exception&) {
                    input.clear();  // an input that cannot be written is shown as none
                }
                // An id seen before updates its existing row instead of adding a second one, and
                // an empty input leaves that row's input as it was.
                if (!e.id.empty()) {
                    const auto& messages = talk.messages();
                    for (size_t i = messages.size(); i-- > 0;) {
                        if (messages[i].kind == K::tool && messages[i].toolID == e.id) {
                            if (!e.input.empty()) talk.edit(i, [&](Message& m) { m.toolInput = input; });
                            return;
                        }
                    }
                }
                Message m = Message::make(K::tool, "");
                // For example, "mcp__pevra__tap" is shown as "tap".
                m.toolName = Text::replacingAll(e.name, "mcp__pevra__", "");
                m.toolInput = input;
                m.toolID = e.id;
                m.started = Clock::current().date();
                talk.append(std::move(m));
            },
            [&](const AgentChat::ToolResult& e) {
                const auto& messages = talk.messages();
                // Finds the call by its id, newest first. A result without a matching call changes
                // no message.
                for (size_t i = messages.size(); i-- > 0;) {
                    if (messages[i].toolID == e.id) {
                        talk.edit(i, [&](Message& m) {
                            m.toolResult = e.text;
                            m.toolError = e.isError;
                            m.imageCount = int64_t(e.images.size());
                        });
                        break;
                    }
                }
                // The tool may have changed what the screen shows; a live stream needs no separate
                // picture.
                if (project_->onScreen() && !project_->liveStreaming()) project_->takeScreenshot();
            },
            [&](const AgentChat::ThinkingDelta& e) { talk.streamThinking(e.text); },
            [&](const AgentChat::TurnDone& e) { turnDone(e); },
            [&](const AgentChat::Info& e) {
                // Texts of 400 characters or more are left out of the conversation.
                if (charCount(e.text) < 400) talk.append(Message::make(K::info, e.text));
            },
            [&](const AgentChat::FastMode& e) {
                if (auto notice = settings_->noteFastMode(e.state, e.reason)) talk.append(Message::make(K::info, *notice));
            },
            [&](const AgentChat::Retrying& e) {
                // Shown as a passing thought and not as a message, so the next reply, tool call or
                // turn end clears it.
                talk.setThought(ChatConversation::retryLine(e));
                project_->appendInfo("agent: API retry " + std::to_string(e.attempt) + "/" + std::to_string(e.of) + " in " +
                                     std::to_string(e.delayMs) + " ms, status " +
                                     (e.status ? std::to_string(*e.status) : std::string("none")));
            },
            [&](const AgentChat::Stderr& e) {
                project_->appendInfo("agent: " + e.line);
                // Only noted here; exited() acts on it when the agent ends with a nonzero status.
                if (Text::contains(lower(e.line), "no conversation found")) resumeFailed_ = true;
            },
            [&](const AgentChat::Error& e) {
                setBusy(false);
                // The test itself does the handling, hence the empty branch. The order runs from
                // the narrowest cause to the general failure.
                if (noteVersionError(e.message)) {
                } else if (AgentAuth::isAuthError(e.message)) {
                    recovery_->waitForSignIn();
                } else {
                    recovery_->failed(e.message, lastPrompt_);
                }
                endOfTurn();
            },
            [&](const AgentChat::Exited& e) { exited(e.status); },
        },
        event);
    // Deltas schedule no save; the event after them does. A return inside a lambda above leaves
    // only that lambda, so this line is still reached.
    if (!streaming) transcript_->scheduleSave();
}

// Closes a turn: clears its passing state, reports it, words an interruption or failure, and then
// lets a queued prompt go.
void ChatVM::turnDone(const AgentChat::TurnDone& e) {
    using K = Message::Kind;
    auto& talk = *conversation_;
    const auto& messages = talk.messages();
    lastTurn_ = Clock::current().now();
    setBusy(false);
    talk.clearThought();
    // The reported cost replaces the shown one and is not added to it.
    if (e.costUSD) assign(costUSD_, *e.costUSD, &ChatVM::costUSDChanged);
    const bool interrupted = stopRequested_ || Text::contains(lower(e.result), "interrupted by user");
    // Called before endOfTurn() takes queued_, so the listener learns whether another turn is
    // waiting.
    if (onTurnDone) onTurnDone(costUSD_, interrupted, queued_.has_value());
    if (!messages.empty() && messages.back().kind == K::assistant)
        talk.edit(messages.size() - 1, [](Message& m) { m.streaming = false; });
    // An interruption is no failure, even when the result is marked as an error. "Stopped." is
    // left out when a queued prompt is waiting.
    if (interrupted) {
        stopRequested_ = false;
        if (!queued_) talk.append(Message::make(K::info, "Stopped."));
    } else if (e.isError && !recovery_->needsUpdate()) {
        if (noteVersionError(e.result)) {
        } else if (AgentAuth::isAuthError(e.result)) {
            recovery_->waitForSignIn();
        } else if (!recovery_->needsSignIn() && !(!messages.empty() && messages.back().kind == K::error)) {
            const std::string t = trimmed(e.result);
            // An error whose first 60 characters already stand in the last reply is not shown
            // twice. An empty result never counts as quoted.
            const bool quoted = !messages.empty() && messages.back().kind == K::assistant && !t.empty() &&
                                Text::contains(messages.back().text, firstChars(t, 60));
            if (!quoted) recovery_->failed(t, lastPrompt_);
        }
    }
    endOfTurn();
}

void ChatVM::endOfTurn() {
    // While recovery blocks the chat the prompt stays queued. Otherwise it is cleared before
    // delivery, so it goes out once.
    if (queued_ && !recovery_->blocked()) {
        const std::string text = *queued_;
        queued_.reset();
        deliver(text);
    }
}

// Sorts an exit by cause, and the order matters: a requested stop, a zero status, a lost session,
// a blocked chat, and last an unexpected failure. Each case returns, so the later ones see only
// what is left.
void ChatVM::exited(int code) {
    using K = Message::Kind;
    auto& talk = *conversation_;
    const auto& messages = talk.messages();
    // Read before busy_ is cleared, because the cases below differ for an exit during a turn.
    const bool wasBusy = busy_;
    setBusy(false);
    auto deliverQueued = [this]() -> bool {
        if (!queued_) return false;
        const std::string text = *queued_;
        queued_.reset();
        setStatus("Stopped");
        deliver(text);
        return true;
    };
    if (stopRequested_) {
        stopRequested_ = false;
        if (deliverQueued()) return;
        // Keeps two "Stopped." lines from standing in a row.
        if (messages.empty() || messages.back().kind != K::info || messages.back().text != "Stopped.")
            talk.append(Message::make(K::info, "Stopped."));
        setStatus("Stopped");
        return;
    }
    if (code == 0) {
        setStatus("Stopped");
        return;
    }
    if (resumeFailed_) {
        resumeFailed_ = false;
        // Without the id the next start() resumes nothing, and the empty string tells the listener
        // that the session is gone.
        setSessionID(std::nullopt);
        if (onSessionID) onSessionID("");
        talk.append(Message::make(K::info, "Claude Code no longer has this task's earlier conversation, so the next "
                                           "message starts a new one. The history here stays."));
        // The prompt under way was lost with the agent, so it goes to a fresh one. A queued prompt
        // stays queued behind it.
        if (wasBusy && lastPrompt_) {
            deliver(*lastPrompt_);
        } else if (!deliverQueued()) {
            setStatus("Stopped");
        }
        return;
    }
    if (recovery_->blocked()) {
        setStatus("Stopped");
        return;
    }
    if (wasBusy) {
        Message m = Message::make(K::error, "The agent stopped in the middle of that (status " + std::to_string(code) + ").");
        // Carries the interrupted prompt, so that retry() can send it again.
        m.retry = lastPrompt_;
        talk.append(std::move(m));
    } else if (!warmFailed_) {
        // Shown once until the next delivery. The mark also keeps warm() from starting an agent
        // that keeps failing.
        warmFailed_ = true;
        talk.append(Message::make(K::error, "The agent stopped (status " + std::to_string(code) +
                                                "). It starts again with your next message."));
    }
    if (!deliverQueued()) setStatus("Stopped");
}

}  // namespace pevra
