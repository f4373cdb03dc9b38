// Recovery of a conversation: early start, sign-in, the agent program's update, worded failures.
#include "ChatVM.h"

#include "OnlineWatch.h"
#include "SignIn.h"
#include "Toasts.h"
#include "agents/AgentFailure.h"
#include "support/Text.h"

#include <QPointer>

namespace pevra {

// Starts Claude ahead of the first message when nothing stands in the way. A missing sign-in or a
// too old program only means no early start; nothing is shown for it here.
void ChatVM::warm() {
    if (backend_ != Backend::claude || chat_ || needsSignIn_ || needsUpdate_ || warmFailed_ || warming_) return;
    warming_ = true;
    struct Check {
        bool signedIn = true;
        bool tooOld = false;
    };
    auto engine = engine_;
    const std::string model = model_;
    offThread<Check>([engine, model] { return Check{engine->loggedIn().value_or(true), engine->cliTooOld(model).has_value()}; },
                     [this](Check c) {
                         warming_ = false;
                         // A turn or an agent may have begun during the check, so both are looked
                         // at again.
                         if (c.signedIn && !c.tooOld && !chat_ && !busy_) start();
                     });
}

// The prompt is cleared before it is sent, so it goes out once, and it is not echoed because its
// message is already shown.
void ChatVM::resendPendingPrompt() {
    if (!pendingPrompt_) return;
    const std::string prompt = *pendingPrompt_;
    setPendingPrompt(std::nullopt);
    send(prompt, false);
}

void ChatVM::dropPendingPrompt() {
    if (!pendingPrompt_) return;
    // Searches from the end, so if the same text was sent twice only the later message goes.
    for (size_t i = messages_.size(); i-- > 0;) {
        if (messages_[i].kind == Message::Kind::user && messages_[i].text == *pendingPrompt_) {
            removeMessage(i);
            break;
        }
    }
    setPendingPrompt(std::nullopt);
}

void ChatVM::endUpdate() {
    if (updater_) updater_->cancel();
    updater_.reset();
    setUpdating(false);
    setNeedsUpdate(std::nullopt);
    setUpdateError(std::nullopt);
}

void ChatVM::signIn() {
    SignIn::shared().start(this, [this] { signedIn(); });
}

void ChatVM::signedIn() {
    // A sign-in this chat was not waiting for changes nothing.
    if (!needsSignIn_ && !pendingPrompt_) return;
    setNeedsSignIn(false);
    resendPendingPrompt();
}

void ChatVM::cancelSignIn() {
    // Other chats may wait on the same sign-in: only this chat's waiter goes.
    SignIn::shared().cancelFor(this);
    setNeedsSignIn(false);
    dropPendingPrompt();
    scheduleSave();
}

// Records the needed version and keeps a prompt to resend before stopping the agent. A prompt
// already pending wins over the last user text.
bool ChatVM::noteVersionError(const std::string& text) {
    auto need = AgentAuth::versionError(text);
    if (!need) return false;
    setNeedsUpdate(need);
    setUpdateError(std::nullopt);
    if (!pendingPrompt_) setPendingPrompt(lastUserText());
    setBusy(false);
    stop();
    return true;
}

void ChatVM::updateClaude() {
    if (updater_) updater_->cancel();
    updater_ = engine_->makeUpdate();
    setUpdating(true);
    setUpdateError(std::nullopt);
    setUpdateLine("Checking for the update…");
    // The updater holds the callback, so a shared pointer in it would keep the updater alive
    // through itself.
    std::weak_ptr<AgentAuth::Update> weak = updater_;
    auto post = post_;
    updater_->setOnState([this, post, weak](const AgentAuth::UpdateState& s) {
        post->post([this, weak, s] {
            auto from = weak.lock();
            // States posted by an updater since cancelled or replaced are dropped.
            if (!from || from != updater_) return;
            using K = AgentAuth::UpdateState::Kind;
            if (s.kind == K::running) {
                setUpdateLine(s.text);
                return;
            }
            setUpdating(false);
            updater_.reset();
            if (s.kind == K::failed) {
                setUpdateError(s.text);
                return;
            }
            // A finished update may still be too old for the model. needsUpdate_ and the pending
            // prompt then stay, so the user can choose again.
            if (needsUpdate_ && Text::compareNumeric(s.text, needsUpdate_->need) < 0) {
                setUpdateError("Claude Code is " + s.text + " after the update, still older than " + needsUpdate_->need +
                               ". Update it in Terminal, or pick another model.");
                return;
            }
            setNeedsUpdate(std::nullopt);
            Toast toast;
            toast.title = QString::fromStdString("Claude Code updated to " + s.text);
            // Read before resendPendingPrompt() clears it.
            if (pendingPrompt_) toast.subtitle = QStringLiteral("Sending your message again");
            toast.tint = "working";
            Toasts::shared().show(toast);
            resendPendingPrompt();
        });
    });
    updater_->start();
}

void ChatVM::cancelUpdate() {
    endUpdate();
    dropPendingPrompt();
}

// Settles a needed update by changing the model instead. The old agent is stopped before the
// resend, so the prompt does not go to the agent started with the former model.
void ChatVM::useModel(const QString& model) {
    endUpdate();
    setModel(model.toStdString());
    stop();
    resendPendingPrompt();
}

// Adds a worded error that carries the last prompt for retry. An offline failure also marks the
// chat for a resend and starts the network watch.
void ChatVM::failed(const std::string& text) {
    const auto kind = AgentFailure::classify(text);
    Message m = Message::make(Message::Kind::error, kind.words(text));
    m.retry = lastPrompt_;
    append(std::move(m));
    if (kind.kind == AgentFailure::Kind::offline) {
        retryWhenOnline_ = true;
        OnlineWatch::shared().start();
    }
}

}  // namespace pevra
