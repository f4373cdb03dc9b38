#pragma once
#include "control/ControlWire.h"
#include "support/Json.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pevra {

class ControlServer;
class ProjectList;
class ProjectStore;
class ProjectVM;
class SessionRegistry;
class TaskVM;
class ViewedFile;

/// The app's answers to control requests, and the control server that carries them. The answers
/// are called on the server's request threads (the app's own actions, which never wait, on the GUI
/// thread itself), hold this part weakly and touch the app only on the GUI thread; a request that
/// waits for the GUI thread ends at once with "app is closing" once the app quits.
class ControlHandlers : public QObject {
    Q_OBJECT
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)

public:
    /// What request threads share with the GUI thread: one lock and wake-up for every wait on it,
    /// and whether the app is closing (then every wait ends at once).
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool closing = false;
    };
    /// Makes a task for `newtask`: calls `done` once, with the task or an error text.
    using TaskMaker = std::function<void(ProjectStore& store, const std::string& prompt,
                                         const std::optional<std::string>& device, bool onCheckout, bool blank,
                                         std::function<void(TaskVM*, std::optional<std::string>)> done)>;
    /// What a task action needs beyond the store's own members (merge, pull requests, audits...):
    /// answers with a reply now, or calls `answer` later and gives nothing. Empty: not supported.
    using TaskActionExtra = std::function<std::optional<JSONValue>(TaskVM& task, const std::string& action,
                                                                   std::function<void(JSONValue)> answer)>;
    /// What the answers reach beyond the projects and the viewer.
    struct Options {
        /// Starts the control server (on a worker); throws when it cannot. Empty: `start()`.
        std::function<void(ControlServer&)> startControl;
        bool controlServer = true;
        double taskActionWait = 120;
        double newTaskWait = 600;
        TaskMaker makeTask;
        TaskActionExtra taskAction;
        /// Shows a sheet or settings page by its text ("onboarding", "none", "agents"...); false
        /// when there is no such page.
        std::function<bool(const std::string& page)> showPage;
        /// Closes the settings page, for a selection that shows a task.
        std::function<void()> closeSettings;
        std::function<void()> bringToFront;
    };

    /// The defaults of the two hooks: the store's own task creation and shipping members.
    static TaskMaker storeTaskMaker();
    static TaskActionExtra storeTaskAction();
    /// The task actions its run answers (audits, previews, accessibility settings, picking):
    /// the reply now, or none when `answer` is called later.
    static std::optional<JSONValue> runnerAction(ProjectVM& vm, const std::string& action,
                                                 std::function<void(JSONValue)> answer);
    /// How long a "pick:" waits in pick mode before it picks.
    static inline double pickDelaySeconds = 1.0;

    /// Installs the answers in `registry`.
    ControlHandlers(std::shared_ptr<SessionRegistry> registry, ProjectList& projects, ViewedFile& viewer,
                    Options options, QObject* parent = nullptr);
    ~ControlHandlers() override;

    /// Starts the server on a worker; `settled` runs here once it listens or failed.
    void start(std::function<void()> settled);
    int port() const { return port_; }
    const std::optional<std::string>& error() const { return error_; }
    bool started() const { return started_; }
    /// Every waiting request answers "app is closing" now, and later ones at once.
    void close();
    bool closing() const;
    /// Stops the server (the app's last step at quit).
    void stopServer();
    /// Runs `fn` on the GUI thread and waits for it: inline there; else queued, the calling thread
    /// waiting until it ran, or answering false at once when the app is closing.
    bool runOnMain(const std::function<void()>& fn) const;

    QString errorText() const { return QString::fromStdString(error_.value_or("")); }

signals:
    void changed();
    /// A request asked the transcript to scroll ("up").
    void transcriptScroll(const QString& direction);

private:
    void install();
    void settle(std::shared_ptr<ControlServer> server, uint16_t port, std::optional<std::string> error);
    /// Answers "open_file", "close" and "select" into `reply`, left null when no open project is at the folder.
    void appAction(const std::string& op, const JSONValue& request, JSONValue& reply);
    void selectTaskOf(ProjectStore& project, const ControlWire::SelectRequest& request);
    void taskAction(TaskVM& task, const std::string& action, std::function<void(JSONValue)> answer);

    std::shared_ptr<SessionRegistry> registry_;
    ProjectList& projects_;
    ViewedFile& viewer_;
    Options options_;
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<ControlServer> server_;
    uint16_t port_ = 0;
    std::optional<std::string> error_;
    bool started_ = false;
    std::function<void()> settled_;
};

}  // namespace pevra
