/*
 * Holds a conversation's turn while sign-in, a program update or the network stands in its way. A
 * blocked message is kept in pendingPrompt_. Success sends it again through the resend hook, while
 * cancelling removes it from the conversation. Failed turns take another path: they become error
 * messages carrying their own retry text, and the online pass hands them to the retry hook. Live
 * instances register in one unlocked list, so they must be created, destroyed and walked on one
 * thread.
 */
#include "chat/ChatRecovery.h"

#include "chat/ChatConversation.h"
#include "chat/ChatSettings.h"
#include "chat/ChatTranscript.h"
#include "chat/OnlineWatch.h"
#include "chat/SignIn.h"
#include "Theme/Toasts.h"
#include "agents/AgentFailure.h"
#include "support/Text.h"

#include <algorithm>

namespace pevra {

namespace {
std::vector<ChatRecovery*>& liveRecoveries() {
    static std::vector<ChatRecovery*> all;
    return all;
}
}  // namespace

ChatRecovery::ChatRecovery(std::shared_ptr<ChatEngine> engine, ChatConversation& conversation, ChatSettings& settings,
                           ChatTranscript& transcript, OffGui offGui, QObject* parent)
    : QObject(parent),
      engine_(std::move(engine)),
      conversation_(conversation),
      settings_(settings),
      transcript_(transcript),
      post_(GuiPost::of(this, std::move(offGui))) {
    liveRecoveries().push_back(this);
}

ChatRecovery::~ChatRecovery() {
    std::erase(liveRecoveries(), this);
    // Update states arrive through post_ and capture this, so the posted ones are cleared before
    // the members go.
    post_->clear();
    if (updater_) updater_->cancel();
    SignIn::shared().cancelFor(this);
}

void ChatRecovery::retryWaitingForNetwork() {
    // A copy, because a retry that ends a conversation erases from the live list during the walk.
    // The copy can then hold dead pointers, so each one is looked up in the live list before it is
    // used.
    const auto all = liveRecoveries();
    for (auto* r : all) {
        // A retry may end another conversation meanwhile.
        if (std::find(liveRecoveries().begin(), liveRecoveries().end(), r) == liveRecoveries().end()) continue;
        const auto& messages = r->conversation_.messages();
        if (!r->retryWhenOnline_ || messages.empty() || !r->hooks_.retry) continue;
        const auto& last = messages.back();
        // The hook gets its own copy of the message, since last points into the conversation's
        // list and would dangle if the retry changed that list.
        if (last.kind == ChatMessage::Kind::error && last.retry) r->hooks_.retry(ChatMessage(last));
    }
}

// ---- Sign-in -------------------------------------------------------------------------------

void ChatRecovery::waitForSignIn(std::optional<std::string> prompt) {
    // Set before the sign-in starts, because signedIn() does nothing when neither the flag nor a
    // prompt is set.
    setNeedsSignIn(true);
    // A given prompt replaces the held one. Without one, a prompt already held stays, and only an
    // empty slot takes the last user text.
    if (prompt) setPendingPrompt(std::move(prompt));
    else if (!pendingPrompt_) setPendingPrompt(conversation_.lastUserText());
    SignIn::shared().start(this, [this] { signedIn(); });
}

void ChatRecovery::signIn() {
    SignIn::shared().start(this, [this] { signedIn(); });
}

void ChatRecovery::signedIn() {
    if (!needsSignIn_ && !pendingPrompt_) return;
    setNeedsSignIn(false);
    resendPendingPrompt();
}

void ChatRecovery::cancelSignIn() {
    // Other chats may wait on the same sign-in: only this chat's waiter goes.
    SignIn::shared().cancelFor(this);
    setNeedsSignIn(false);
    dropPendingPrompt();
    // Comes after the drop, so the copy taken for saving no longer has the removed message.
    transcript_.scheduleSave();
}

void ChatRecovery::resendPendingPrompt() {
    if (!pendingPrompt_) return;
    // Copied and cleared before the hook runs. If the resend is blocked again and holds the prompt
    // anew, clearing afterwards would lose it.
    const std::string prompt = *pendingPrompt_;
    setPendingPrompt(std::nullopt);
    if (hooks_.resend) hooks_.resend(prompt);
}

void ChatRecovery::dropPendingPrompt() {
    if (!pendingPrompt_) return;
    const auto& messages = conversation_.messages();
    // Walks from the newest message back, so of two equal user messages, say at 0 and 2, the one
    // at 2 goes. The loop ends right after the removal because the list has changed.
    for (size_t i = messages.size(); i-- > 0;) {
        if (messages[i].kind == ChatMessage::Kind::user && messages[i].text == *pendingPrompt_) {
            conversation_.remove(i);
            break;
        }
    }
    setPendingPrompt(std::nullopt);
}

// ---- The program's update ------------------------------------------------------------------

void ChatRecovery::waitForUpdate(UpdateNeed need, std::string prompt) {
    setNeedsUpdate(std::move(need));
    setUpdateError(std::nullopt);
    setPendingPrompt(std::move(prompt));
}

bool ChatRecovery::noteVersionError(const std::string& text) {
    auto need = AgentAuth::versionError(text);
    if (!need) return false;
    setNeedsUpdate(need);
    setUpdateError(std::nullopt);
    if (!pendingPrompt_) setPendingPrompt(conversation_.lastUserText());
    return true;
}

// Leaves the held prompt alone: cancelUpdate() then drops it, and useModel() sends it again.
void ChatRecovery::endUpdate() {
    if (updater_) updater_->cancel();
    updater_.reset();
    assign(updating_, false, &ChatRecovery::updatingChanged);
    setNeedsUpdate(std::nullopt);
    setUpdateError(std::nullopt);
}

void ChatRecovery::updateClaude() {
    if (updater_) updater_->cancel();
    updater_ = engine_->makeUpdate();
    assign(updating_, true, &ChatRecovery::updatingChanged);
    setUpdateError(std::nullopt);
    assign(updateLine_, std::string("Checking for the update…"), &ChatRecovery::updateLineChanged);
    // Weak, so the callback stored in the update does not keep that update alive.
    std::weak_ptr<AgentAuth::Update> weak = updater_;
    auto post = post_;
    updater_->setOnState([this, post, weak](const AgentAuth::UpdateState& s) {
        post->post([this, weak, s] {
            auto from = weak.lock();
            // A state posted by an update that was since cancelled or replaced no longer matches
            // updater_ and is ignored.
            if (from && from == updater_) updateState(s);
        });
    });
    updater_->start();
}

void ChatRecovery::updateState(const AgentAuth::UpdateState& s) {
    using K = AgentAuth::UpdateState::Kind;
    if (s.kind == K::running) {
        assign(updateLine_, s.text, &ChatRecovery::updateLineChanged);
        return;
    }
    assign(updating_, false, &ChatRecovery::updatingChanged);
    // The kinds past this point end the update. For a failure the text is the error to show;
    // otherwise it is the installed version.
    updater_.reset();
    if (s.kind == K::failed) {
        setUpdateError(s.text);
        return;
    }
    // An update can finish and still be too old for the model. needsUpdate_ then stays set, so
    // blocked() remains true and the prompt stays held.
    if (needsUpdate_ && Text::compareNumeric(s.text, needsUpdate_->need) < 0) {
        setUpdateError("Claude Code is " + s.text + " after the update, still older than " + needsUpdate_->need +
                       ". Update it in Terminal, or pick another model.");
        return;
    }
    setNeedsUpdate(std::nullopt);
    Toast toast;
    toast.title = QString::fromStdString("Claude Code updated to " + s.text);
    if (pendingPrompt_) toast.subtitle = QStringLiteral("Sending your message again");
    toast.tint = "working";
    Toasts::shared().show(toast);
    resendPendingPrompt();
}

void ChatRecovery::cancelUpdate() {
    endUpdate();
    dropPendingPrompt();
}

void ChatRecovery::useModel(const QString& model) {
    // The order matters: the block is lifted and the new model set before the held prompt goes
    // out, and the agent started with the old model is stopped first.
    endUpdate();
    settings_.setModel(model.toStdString());
    if (hooks_.stopAgent) hooks_.stopAgent();
    resendPendingPrompt();
}

// ---- Failed turns --------------------------------------------------------------------------

void ChatRecovery::failed(const std::string& text, std::optional<std::string> retry) {
    const auto kind = AgentFailure::classify(text);
    ChatMessage m = ChatMessage::make(ChatMessage::Kind::error, kind.words(text));
    m.retry = std::move(retry);
    conversation_.append(std::move(m));
    if (kind.kind == AgentFailure::Kind::offline) {
        retryWhenOnline_ = true;
        OnlineWatch::shared().start();
    }
}

QVariant ChatRecovery::needsUpdateQ() const {
    if (!needsUpdate_) return {};
    return QVariantMap{{"have", QString::fromStdString(needsUpdate_->have)}, {"need", QString::fromStdString(needsUpdate_->need)}};
}

}  // namespace pevra
