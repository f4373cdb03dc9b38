// The conversation engine: starting the agent, sending and delivering turns, and its events.
#include "ChatVM.h"

#include "AppTimer.h"
#include "GuiPost.h"
#include "SignIn.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Text.h"

#include <cmath>

namespace pevra {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string trimmedText(const std::string& s) { return std::string(Text::trim(s, " \t\r\n\v\f")); }

size_t charCount(const std::string& s) {
    size_t count = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}
/// The first `n` characters (code points) of UTF-8 text.
std::string firstChars(const std::string& s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}
std::string lastChars(const std::string& s, size_t n) {
    const size_t total = charCount(s);
    if (total <= n) return s;
    const size_t skip = total - n;
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == skip) return s.substr(i);
            ++count;
        }
    }
    return {};
}

template <class... F>
struct Visitor : F... {
    using F::operator()...;
};
template <class... F>
Visitor(F...) -> Visitor<F...>;

}  // namespace

void ChatVM::start() {
    stop();
    std::string name = project_->displayName();
    const std::string folder = project_->folder();
    if (name.empty()) name = Files::lastComponent(folder);
    ChatAgent::Launch launch;
    launch.backend = backend_;
    launch.model = model_;
    launch.permission = permission_;
    launch.folder = folder;
    launch.systemPrompt = AgentChat::systemPrompt(name, folder);
    launch.resume = sessionID_;
    if (backend_ == Backend::claude) {
        launch.effort = effort_;
        launch.fast = fast_;
    }
    auto agent = engine_->makeAgent(launch);
    const uint64_t generation = ++generation_;
    auto post = post_;
    agent->setOnEvent([post, this, generation](const AgentChat::Event& event) {
        post->post([this, generation, event] {
            if (generation == generation_) handle(event);
        });
    });
    try {
        agent->start();
    } catch (const std::exception& e) {
        setStatus(e.what());
        append(Message::make(Message::Kind::error, e.what()));
        return;
    }
    chat_ = std::move(agent);
    agentPermission_ = permission_;
    restartBeforeTurn_ = false;
    setStatus(backend_ == Backend::claude ? "Starting Claude Code…" : "Ready (Codex)");
}

void ChatVM::stop() {
    if (chat_) chat_->stop();
    chat_.reset();
    ++generation_;  // what the dropped agent had already queued is not applied
    setBusy(false);
}

void ChatVM::send(std::optional<std::string> text, bool echo, std::optional<std::string> shown,
                  std::vector<Attached> attachments) {
    if (text) setInput(*text);
    const std::string trimmed = trimmedText(input_);
    if (trimmed.empty()) return;
    if (echo) {
        Message m = Message::make(Message::Kind::user, trimmed);
        m.shown = std::move(shown);
        m.attachments = std::move(attachments);
        append(std::move(m));
        scheduleSave();
    }
    setInput({});
    if (busy_ && agentRunning()) {
        queued_ = trimmed;
        stopRequested_ = true;
        chat_->interrupt();
        return;
    }
    setBusy(true);
    if (backend_ == Backend::codex || agentRunning()) {
        deliver(trimmed);
        return;
    }
    struct Check {
        bool signedIn = true;
        std::optional<UpdateNeed> tooOld;
    };
    auto engine = engine_;
    const std::string model = model_;
    offThread<Check>(
        [engine, model] { return Check{engine->loggedIn().value_or(true), engine->cliTooOld(model)}; },
        [this, trimmed](Check c) {
            if (c.tooOld) {
                setBusy(false);
                setNeedsUpdate(c.tooOld);
                setUpdateError(std::nullopt);
                setPendingPrompt(trimmed);
            } else if (c.signedIn) {
                deliver(trimmed);
            } else {
                setBusy(false);
                setNeedsSignIn(true);
                setPendingPrompt(trimmed);
                SignIn::shared().start(this, [this] { signedIn(); });
            }
        });
}

void ChatVM::deliver(const std::string& text) {
    lastTurn_ = Clock::current().now();
    lastPrompt_ = text;
    warmFailed_ = false;
    // A permission changed during the last turn reaches the agent before this one.
    if (restartBeforeTurn_ && agentRunning() && agentPermission_ != permission_) stop();
    restartBeforeTurn_ = false;
    if (!agentRunning()) start();
    if (!chat_) {
        setBusy(false);
        return;
    }
    setBusy(true);
    project_->sessionInfo("agent · chat: " + firstChars(text, 80));
    chat_->send(text + "\n\n" + turnNote);
}

void ChatVM::retry(const Message& message) {
    if (!message.retry || busy_) return;
    const std::string text = *message.retry;
    for (size_t i = 0; i < messages_.size(); ++i)
        if (messages_[i].id == message.id) editMessage(i, [](Message& m) { m.retry.reset(); });
    retryWhenOnline_ = false;
    deliver(text);
}

void ChatVM::retryAt(int row) {
    if (row < 0 || size_t(row) >= messages_.size()) return;
    retry(messages_[size_t(row)]);
}

void ChatVM::interrupt() {
    if (!busy_) return;
    stopRequested_ = true;
    if (chat_) chat_->interrupt();
}

// ---- Events --------------------------------------------------------------------------------

void ChatVM::handle(const AgentChat::Event& event) {
    const bool streaming = std::holds_alternative<AgentChat::TextDelta>(event) || std::holds_alternative<AgentChat::ThinkingDelta>(event);
    if (!streaming) flushPendingText();
    using K = Message::Kind;
    std::visit(
        Visitor{
            [&](const AgentChat::Ready& e) {
                std::string entry = "pevra: not connected";
                bool connected = false;
                for (const auto& m : e.mcp) {
                    if (Text::startsWith(m, "pevra: connected")) connected = true;
                }
                for (const auto& m : e.mcp)
                    if (Text::startsWith(m, "pevra")) {
                        entry = m;
                        break;
                    }
                if (backend_ == Backend::claude && !connected)
                    append(Message::make(K::info, "Pevra's tools didn't start in this conversation (" + entry +
                                                      "). The agent can still edit files but can't see or drive the "
                                                      "simulator. Start a new conversation to try again."));
                if (!e.sessionID.empty()) {
                    setSessionID(e.sessionID);
                    if (onSessionID) onSessionID(e.sessionID);
                }
                setStatus(e.model + " · " + std::to_string(e.tools) + " tools · " + entry);
            },
            [&](const AgentChat::TextDelta& e) {
                setThought({});
                thoughtBuffer_.clear();
                pendingThought_.clear();
                pendingText_ += e.text;
                scheduleFlush();
            },
            [&](const AgentChat::AssistantText& e) {
                setThought({});
                thoughtBuffer_.clear();
                if (noteVersionError(e.text)) return;
                // A reply is the agent's own words: quoting "not logged in" is no sign-in failure.
                if (!messages_.empty() && messages_.back().kind == K::assistant && messages_.back().streaming) {
                    editMessage(messages_.size() - 1, [&](Message& m) {
                        m.text = e.text;
                        m.streaming = false;
                    });
                } else if (!e.text.empty()) {
                    append(Message::make(K::assistant, e.text));
                }
            },
            [&](const AgentChat::ToolUse& e) {
                setThought({});
                thoughtBuffer_.clear();
                std::string input;
                try {
                    input = e.input.dump(-1, ' ', false, JSONValue::error_handler_t::strict);
                } catch (const std::exception&) {
                    input.clear();  // an input that cannot be written is shown as none
                }
                if (!e.id.empty()) {
                    for (size_t i = messages_.size(); i-- > 0;) {
                        if (messages_[i].kind == K::tool && messages_[i].toolID == e.id) {
                            if (!e.input.empty())
                                editMessage(i, [&](Message& m) { m.toolInput = input; });
                            return;
                        }
                    }
                }
                Message m = Message::make(K::tool, "");
                m.toolName = Text::replacingAll(e.name, "mcp__pevra__", "");
                m.toolInput = input;
                m.toolID = e.id;
                m.started = Clock::current().date();
                append(std::move(m));
            },
            [&](const AgentChat::ToolResult& e) {
                for (size_t i = messages_.size(); i-- > 0;) {
                    if (messages_[i].toolID == e.id) {
                        editMessage(i, [&](Message& m) {
                            m.toolResult = e.text;
                            m.toolError = e.isError;
                            m.imageCount = int64_t(e.images.size());
                        });
                        break;
                    }
                }
                if (project_->onScreen() && !project_->liveStreaming()) project_->takeScreenshot();
            },
            [&](const AgentChat::ThinkingDelta& e) { thinking(e.text); },
            [&](const AgentChat::TurnDone& e) { turnDone(e); },
            [&](const AgentChat::Info& e) {
                if (charCount(e.text) < 400) append(Message::make(K::info, e.text));
            },
            [&](const AgentChat::FastMode& e) {
                if (e.state != "on" && !fastNoticeShown_) {
                    append(Message::make(K::info, fastOffWords(e.state, e.reason)));
                    fastNoticeShown_ = true;
                }
                assign(fastState_, std::optional<std::string>(e.state), &ChatVM::fastStateChanged);
            },
            [&](const AgentChat::Retrying& e) {
                setThought(retryLine(e));
                project_->appendInfo("agent: API retry " + std::to_string(e.attempt) + "/" + std::to_string(e.of) + " in " +
                                     std::to_string(e.delayMs) + " ms, status " +
                                     (e.status ? std::to_string(*e.status) : std::string("none")));
            },
            [&](const AgentChat::Stderr& e) {
                project_->appendInfo("agent: " + e.line);
                if (Text::contains(lower(e.line), "no conversation found")) resumeFailed_ = true;
            },
            [&](const AgentChat::Error& e) {
                setBusy(false);
                if (noteVersionError(e.message)) {
                } else if (AgentAuth::isAuthError(e.message)) {
                    signInRecovery();
                } else {
                    failed(e.message);
                }
                endOfTurn();
            },
            [&](const AgentChat::Exited& e) { exited(e.status); },
        },
        event);
    if (!streaming) scheduleSave();
}

void ChatVM::signInRecovery() {
    setNeedsSignIn(true);
    if (!pendingPrompt_) setPendingPrompt(lastUserText());
    SignIn::shared().start(this, [this] { signedIn(); });
}

void ChatVM::thinking(const std::string& text) {
    thoughtBuffer_ += text;
    if (charCount(thoughtBuffer_) > 4000) thoughtBuffer_ = lastChars(thoughtBuffer_, 2000);
    std::string last;
    size_t begin = 0;
    for (size_t i = 0; i <= thoughtBuffer_.size(); ++i) {
        if (i == thoughtBuffer_.size() || thoughtBuffer_[i] == '\n' || thoughtBuffer_[i] == '.') {
            if (i > begin) last = thoughtBuffer_.substr(begin, i - begin);
            begin = i + 1;
        }
    }
    last = trimmedText(last);
    if (charCount(last) >= 13) {
        pendingThought_ = "Thinking · " + firstChars(last, 110);
        scheduleFlush();
    }
}

void ChatVM::turnDone(const AgentChat::TurnDone& e) {
    using K = Message::Kind;
    lastTurn_ = Clock::current().now();
    setBusy(false);
    setThought({});
    thoughtBuffer_.clear();
    if (e.costUSD) setCost(*e.costUSD);
    const bool interrupted = stopRequested_ || Text::contains(lower(e.result), "interrupted by user");
    if (onTurnDone) onTurnDone(costUSD_, interrupted, queued_.has_value());
    if (!messages_.empty() && messages_.back().kind == K::assistant)
        editMessage(messages_.size() - 1, [](Message& m) { m.streaming = false; });
    if (interrupted) {
        stopRequested_ = false;
        if (!queued_) append(Message::make(K::info, "Stopped."));
    } else if (e.isError && !needsUpdate_) {
        if (noteVersionError(e.result)) {
        } else if (AgentAuth::isAuthError(e.result)) {
            signInRecovery();
        } else if (!needsSignIn_ && !(!messages_.empty() && messages_.back().kind == K::error)) {
            const std::string t = trimmedText(e.result);
            const bool quoted = !messages_.empty() && messages_.back().kind == K::assistant && !t.empty() &&
                                Text::contains(messages_.back().text, firstChars(t, 60));
            if (!quoted) failed(t);
        }
    }
    endOfTurn();
}

void ChatVM::endOfTurn() {
    if (queued_ && !needsSignIn_ && !needsUpdate_) {
        const std::string text = *queued_;
        queued_.reset();
        deliver(text);
    }
}

void ChatVM::exited(int code) {
    using K = Message::Kind;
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
        if (messages_.empty() || messages_.back().kind != K::info || messages_.back().text != "Stopped.")
            append(Message::make(K::info, "Stopped."));
        setStatus("Stopped");
        return;
    }
    if (code == 0) {
        setStatus("Stopped");
        return;
    }
    if (resumeFailed_) {
        resumeFailed_ = false;
        setSessionID(std::nullopt);
        if (onSessionID) onSessionID("");
        append(Message::make(K::info, "Claude Code no longer has this task's earlier conversation, so the next message "
                                      "starts a new one. The history here stays."));
        if (wasBusy && lastPrompt_) {
            deliver(*lastPrompt_);
        } else if (!deliverQueued()) {
            setStatus("Stopped");
        }
        return;
    }
    if (needsSignIn_ || needsUpdate_) {
        setStatus("Stopped");
        return;
    }
    if (wasBusy) {
        Message m = Message::make(K::error, "The agent stopped in the middle of that (status " + std::to_string(code) + ").");
        m.retry = lastPrompt_;
        append(std::move(m));
    } else if (!warmFailed_) {
        warmFailed_ = true;
        append(Message::make(K::error, "The agent stopped (status " + std::to_string(code) +
                                           "). It starts again with your next message."));
    }
    if (!deliverQueued()) setStatus("Stopped");
}

std::string ChatVM::retryLine(const AgentChat::Retrying& r) {
    std::string head;
    if (!r.status) head = "No answer from Anthropic's API";
    else if (*r.status == 429) head = "Rate limited";
    else if (*r.status == 529) head = "Anthropic's API is overloaded";
    else head = "Anthropic's API answered " + std::to_string(*r.status);
    std::string line = head + " · trying again";
    if (r.delayMs >= 1500) line += " in " + std::to_string(std::lround(r.delayMs / 1000.0)) + " s";
    if (r.of >= 1) line += " (" + std::to_string(r.attempt) + " of " + std::to_string(r.of) + ")";
    return line;
}

std::string ChatVM::fastOffWords(const std::string& state, const std::optional<std::string>& reason) {
    if (state == "cooldown")
        return "Fast mode is cooling down after hitting its rate limit; turns run at standard speed until it's back.";
    if (!reason) return "Fast mode was off for this turn.";
    const std::string& r = *reason;
    if (r == "model_not_allowed")
        return "Fast mode isn't available on this model; it runs on Opus 5.5. This turn ran at standard speed.";
    if (r == "extra_usage_disabled" || r == "extra_usage")
        return "Fast mode is billed as extra usage, which is off for this Claude account. Turn extra usage on in your "
               "Claude account settings, or switch Fast off.";
    if (r == "disabled_by_env")
        return "Fast mode is switched off on this Mac (CLAUDE_CODE_DISABLE_FAST_MODE). This turn ran at standard speed.";
    if (r == "preference")
        return "Your organization's Claude Code settings keep fast mode off. This turn ran at standard speed.";
    if (r == "sdk_opt_in_required")
        return "Claude Code didn't take the fast mode setting; update Claude Code and try again. This turn ran at "
               "standard speed.";
    return "Fast mode was off for this turn (" + Text::replacingAll(r, "_", " ") + ").";
}

// ---- Streaming flush -----------------------------------------------------------------------

void ChatVM::scheduleFlush() {
    if (flushScheduled_) return;
    flushScheduled_ = true;
    flushTimer_ = AppTimer::after(flushDelay, this, [this] {
        flushScheduled_ = false;
        flushPendingText();
    });
}

void ChatVM::flushPendingText() {
    if (!pendingThought_.empty()) {
        setThought(std::move(pendingThought_));
        pendingThought_.clear();
    }
    if (pendingText_.empty()) return;
    std::string taken = std::move(pendingText_);
    pendingText_.clear();
    if (!messages_.empty() && messages_.back().kind == Message::Kind::assistant && messages_.back().streaming) {
        editMessage(messages_.size() - 1, [&](Message& m) { m.text += taken; });
    } else {
        Message m = Message::make(Message::Kind::assistant, std::move(taken));
        m.streaming = true;
        append(std::move(m));
    }
}

}  // namespace pevra
