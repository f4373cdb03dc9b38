/*
 * Builds a task's chat from its four parts and replaces or pre-starts its agent as settings
 * change. The constructor hooks settings and recovery back into this object, so their requests
 * reach the agent through stop(), warm(), send() and retry(). A permission change takes one of two
 * paths: an idle agent is restarted by a posted call, while a busy one is only marked and
 * deliver() restarts it before the next prompt. Blocking checks run through post_, and their
 * results are applied here against the state as it is by then.
 */
#include "chat/ChatVM.h"

#include "shell/AppDefaults.h"
#include "support/Clock.h"

namespace pevra {

ChatVM::ChatVM(std::shared_ptr<ChatProject> project, std::shared_ptr<ChatEngine> engine, AppDefaults* defaults,
               OffGui offGui, QObject* parent)
    : QObject(parent),
      project_(project ? std::move(project) : std::make_shared<NoProject>()),
      engine_(std::move(engine)),
      post_(GuiPost::of(this, offGui)) {
    // Conversation, settings and transcript come before recovery, which takes references to all
    // three.
    conversation_ = new ChatConversation(this);
    settings_ = new ChatSettings(defaults ? *defaults : AppDefaults::shared(), this);
    transcript_ = new ChatTranscript(*conversation_, offGui, this);
    recovery_ = new ChatRecovery(engine_, *conversation_, *settings_, *transcript_, offGui, this);
    settings_->setHooks({[this] {
                             if (!busy_ && chat_) {
                                 // stop() must come first, because warm() returns at once while
                                 // chat_ is set.
                                 stop();
                                 warm();
                             }
                         },
                         [this] { permissionChanged(); }});
    recovery_->setHooks({[this](const std::string& text) { send(text, false); }, [this] { stop(); },
                         [this](const Message& failed) { retry(failed); }});
    lastTurn_ = Clock::current().now();
    post_->run([engine = engine_] { return engine->claudeInstalled(); },
               [this](bool installed) {
                   if (!installed) settings_->setAvailable({});
               });
}

ChatVM::~ChatVM() {
    post_->clear();
    if (chat_) chat_->stop();
}

void ChatVM::setTitle(std::string v) { assign(title_, std::move(v), &ChatVM::titleChanged); }
void ChatVM::setSessionID(std::optional<std::string> v) { assign(sessionID_, std::move(v), &ChatVM::sessionIDChanged); }
bool ChatVM::agentRunning() const { return chat_ && chat_->isRunning(); }

void ChatVM::permissionChanged() {
    // The agent takes its permission on its command line: a running one must start again. Several
    // changes in one turn of the event loop restart it once.
    if (!agentRunning()) return;
    if (busy_) {
        restartBeforeTurn_ = true;
        return;
    }
    if (restartQueued_) return;
    restartQueued_ = true;
    post_->post([this] {
        restartQueued_ = false;
        restartIdleAgent();
    });
}

void ChatVM::restartIdleAgent() {
    if (busy_) {
        restartBeforeTurn_ = true;
        return;
    }
    // Compared when the posted call runs: a permission switched away and back in the meantime
    // equals agentPermission_ again, and the agent keeps running.
    if (!agentRunning() || agentPermission_ == settings_->permission()) return;
    stop();
    start();
}

void ChatVM::warm() {
    if (settings_->backend() != Backend::claude || chat_ || recovery_->blocked() || warmFailed_ || warming_) return;
    warming_ = true;
    struct Check {
        bool signedIn = true;
        bool tooOld = false;
    };
    post_->run(
        [engine = engine_, model = settings_->model()] {
            // An unknown sign-in state counts as signed in.
            return Check{engine->loggedIn().value_or(true), engine->cliTooOld(model).has_value()};
        },
        [this](Check c) {
            warming_ = false;
            // Looked at again, since a send() may have begun during the check.
            if (c.signedIn && !c.tooOld && !chat_ && !busy_) start();
        },
        [this](const std::string&) { warming_ = false; });
}

}  // namespace pevra
