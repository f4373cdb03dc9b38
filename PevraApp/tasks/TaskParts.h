#pragma once
#include "Theme/Toast.h"
#include "session/Session.h"
#include "support/Json.h"
#include "xcode/StartFailure.h"

#include <QDateTime>
#include <QImage>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// What a task needs of the run of the person's app in its folder: the members of the project
/// view model the store and the task call. Lives on the GUI thread.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual Session::State state() const = 0;
    /// Whether a start may begin now (prepared, not running).
    virtual bool canStart() const = 0;
    /// A session whose state is neither idle, failed nor stopped.
    virtual bool isRunning() const = 0;
    /// The agent drives the app now (its taps and keys reach the simulator).
    virtual bool agentDriving() const { return false; }
    virtual std::optional<std::string> lastError() const = 0;
    /// The words for a recognised start or build failure, if any.
    virtual std::optional<StartFailure::Words> failureWords() const { return std::nullopt; }
    virtual void startWhenPrepared() = 0;
    virtual void stop(bool quitting) = 0;
    virtual void setDeviceName(const std::string& name) = 0;
    virtual void setDisplayName(const std::string& name) = 0;
    virtual void setScheme(const std::string& scheme) = 0;
    /// The schemes read from the checkout's project, in order (empty until then), and the one built.
    virtual std::vector<std::string> schemeNames() const { return {}; }
    virtual std::string currentScheme() const { return {}; }
    virtual void setAutoRebuild(bool on) = 0;
    /// Applies the saves held during an agent's turn; `rebuild` lets a waiting rebuild run.
    virtual void settle(bool rebuild) = 0;
    /// The engine session the run holds now (control requests name it); none while none runs.
    virtual std::shared_ptr<Session> session() const { return nullptr; }
    /// Done once every stop asked for so far has finished on its worker; invalid when none was.
    virtual std::shared_future<void> stopping() const { return {}; }
    /// Adds an info line to the run's log.
    virtual void note(const std::string& text) { (void)text; }
    /// What the app's diagnostics show of the run.
    struct Facts {
        bool liveStreaming = false;
        std::string previewMode;
        std::optional<std::string> prepareError;
        int schemes = 0;
        std::vector<std::pair<QDateTime, std::string>> log;  // oldest first
    };
    virtual Facts facts() const { return {}; }
    /// When the run's session holds a simulator: a call that writes its screen as a PNG to a path
    /// (height at most the given pixels), safe on a worker; else empty.
    virtual std::function<void(const std::string& path, int maxHeight)> screenshotter() const { return {}; }

    /// Every run-state change and every finished reload, on the GUI thread.
    std::function<void(Session::State)> onStateChange;
    /// What the task's row shows of the run changed: its state (a stop included, which comes
    /// as no event), or whether the agent drives it. On the GUI thread.
    std::function<void()> onRunChange;
    std::function<void()> onReload;
    /// The run's own choice of device (its preparation picks one when it was given none).
    std::function<void(const std::string& name)> onDevicePicked;
    /// The schemes or the chosen scheme changed, on the GUI thread (the project page listens).
    std::function<void()> onSchemes;
};

/// What a task needs of its conversation with the agent (the chat view model's members). Lives
/// on the GUI thread.
class TaskConversation {
public:
    struct Message {
        enum class Kind { user, assistant, tool, info, error };
        Kind kind = Kind::info;
        std::string text;
    };
    /// One attachment of a sent message as the conversation shows it under the message.
    struct Attached {
        std::string kind;  // "element", "image" or "file"
        std::string title;
        std::string subtitle;
        int64_t number = 0;
        std::string path;
        bool operator==(const Attached&) const = default;
    };

    virtual ~TaskConversation() = default;
    virtual const std::vector<Message>& messages() const = 0;
    virtual bool busy() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setSessionID(const std::optional<std::string>& id) = 0;
    /// Loads the transcript at the path and saves later changes there.
    virtual void setTranscriptPath(const std::string& path) = 0;
    virtual void send(const std::string& text, bool echo, const std::optional<std::string>& shown,
                      const std::vector<Attached>& attachments) = 0;
    virtual void interrupt() = 0;
    virtual void stop() = 0;
    /// Whether the agent's process runs now.
    virtual bool agentRunning() const { return false; }
    /// Whether a message waits for the current turn to end.
    virtual bool hasQueued() const { return false; }
    /// When the last turn ended, on `Clock::current()`; none before the first.
    virtual std::optional<std::chrono::steady_clock::time_point> lastTurn() const { return std::nullopt; }
    /// Starts the agent ahead of the next message.
    virtual void warm() {}
    /// The agent's timing rows of its last turn.
    virtual std::vector<std::string> trace() const { return {}; }
    /// No more transcript saves: a pending one is dropped and the messages cleared.
    virtual void freeze() {}

    /// The turn's cost, whether it was interrupted, whether another message waits.
    std::function<void(double cost, bool interrupted, bool moreQueued)> onTurnDone;
    std::function<void(const std::string& sessionID)> onSessionID;
};

/// What a project store asks of the app around it. Lives on the GUI thread.
class AppContext {
public:
    virtual ~AppContext() = default;
    /// The folder of the selected project, if any.
    virtual std::optional<std::string> selectedProjectID() const = 0;
    virtual bool appActive() const = 0;
    virtual bool anyWindowVisible() const = 0;
    /// Stores a user default; nothing removes the key.
    virtual void setDefault(const std::string& key, const std::optional<JSONValue>& value) = 0;
    /// The settings screen's page ("project:general", "agents", ...); none when it is closed.
    virtual std::optional<std::string> settingsPage() const { return std::nullopt; }
    virtual void setSettingsPage(const std::optional<std::string>& page) { (void)page; }
};

/// A conversation that holds nothing and sends nothing, until the chat is wired in.
class InertConversation : public TaskConversation {
public:
    const std::vector<Message>& messages() const override { return messages_; }
    bool busy() const override { return false; }
    void setTitle(const std::string&) override {}
    void setSessionID(const std::optional<std::string>&) override {}
    void setTranscriptPath(const std::string&) override {}
    void send(const std::string&, bool, const std::optional<std::string>&, const std::vector<Attached>&) override {}
    void interrupt() override {}
    void stop() override {}

private:
    std::vector<Message> messages_;
};

/// Everything a project store reaches outside itself; an empty member takes the app's own.
struct TaskStoreServices {
    AppContext* app = nullptr;  // none: the app's defaults, every window visible, no project selected
    std::function<std::unique_ptr<TaskRunner>(const std::string& folder)> makeRunner;
    std::function<std::unique_ptr<TaskConversation>(TaskRunner& runner)> makeConversation;
    /// Queues an atomic write of `bytes` to `path`; a failure is reported as "Couldn't save <what>".
    std::function<void(const std::string& bytes, const std::string& path, const std::string& what)> write;
    /// Any thread.
    std::function<void(Toast)> toast;
    std::function<void(const std::string& folder)> forgetLanguageServers;
    /// The project's description, read on workers.
    std::function<std::optional<std::string>(const std::string& folder)> displayName;
    std::function<bool(const std::string& folder)> signable;
    /// The app's own icon from the disk, if any; without one the store draws a letter tile.
    std::function<std::optional<QImage>(const std::string& folder)> icon;
    /// What became of the merge the person gave their name for: its refusal, or none.
    using MergeOutcome = std::function<void(const std::optional<std::string>& refusal)>;
    /// Asks the person for the name and e-mail git needs in the repository at `root`; `then` is
    /// told whether git has them now and, when it has, is handed where to say how the merge went
    /// (the question stays open on a refusal, for another try). The app's own: the git identity
    /// sheet.
    std::function<void(const std::string& root, std::function<void(bool set, MergeOutcome outcome)> then)>
        askGitIdentity;

    /// Fills every empty member with the app's own (the store brings the runs).
    TaskStoreServices completed() const;
};

}  // namespace pevra
