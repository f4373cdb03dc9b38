#pragma once
#include "xcode/BuildIssue.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppDefaults;
class ProjectVM;
class TaskVM;

/// What the card over the phone says and offers when no live screen can be shown: one face
/// chosen from the run's state (reading, unreadable, running, failed, done, not running), its
/// texts and which buttons it has. It keeps no state: every value follows from the run and task.
class PhoneCardModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* runner READ runnerObject WRITE setRunnerObject NOTIFY changed)
    Q_PROPERTY(QObject* task READ taskObject WRITE setTaskObject NOTIFY changed)
    Q_PROPERTY(QString face READ face NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool detailRaw READ detailRaw NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QString chipLabel READ chipLabel NOTIFY changed)
    Q_PROPERTY(QString progress READ progress NOTIFY changed)
    Q_PROPERTY(QString issueLocation READ issueLocation NOTIFY changed)
    Q_PROPERTY(bool showFix READ showFix NOTIFY changed)
    Q_PROPERTY(bool fixEnabled READ fixEnabled NOTIFY changed)
    Q_PROPERTY(bool buildAgainPrimary READ buildAgainPrimary NOTIFY changed)
    Q_PROPERTY(bool schemeHint READ schemeHint NOTIFY changed)
    Q_PROPERTY(QString deviceLine READ deviceLine NOTIFY changed)
    Q_PROPERTY(bool noSchemes READ noSchemes NOTIFY changed)
    Q_PROPERTY(QString runBaseLabel READ runBaseLabel NOTIFY changed)
    Q_PROPERTY(QString doneSentence READ doneSentence NOTIFY changed)
    Q_PROPERTY(int schemeCount READ schemeCount NOTIFY changed)
    Q_PROPERTY(QString schemeText READ schemeText NOTIFY changed)

public:
    /// What the card needs of its task beyond the run; `setTask` fills it from a real task.
    struct TaskSide {
        std::string status;                  // "idle", "working", "needsReview", "done"
        std::optional<std::string> outcome;  // "discarded", "merged", ...
        std::string baseBranch = "main";
        bool hasOtherBase = false;           // the project's base task exists and is another task
        std::function<bool()> chatBusy;
        std::function<void(const std::string& text, const std::string& shown)> send;
        std::function<void()> start;
        std::function<void()> runBase;
        /// Opens a file (at a line) in the viewer when it may be replaced.
        std::function<void(const std::string& file, std::optional<long long> line)> open;
        std::function<bool(const std::string& file)> mayReplaceViewer;
    };

    explicit PhoneCardModel(QObject* parent = nullptr);

    void setRunner(ProjectVM* runner);
    void setTask(TaskVM* task);
    void setTaskSide(TaskSide side);
    void setDefaults(AppDefaults* defaults) { defaults_ = defaults; }
    /// Called by "Show log" when there is no log to open (the column opens its console).
    std::function<void()> showErrors;

    QString face() const;
    QString title() const;
    QString detail() const;
    bool detailRaw() const;
    QString hint() const;
    QString chipLabel() const;
    QString progress() const;
    QString issueLocation() const;
    bool showFix() const;
    bool fixEnabled() const;
    bool buildAgainPrimary() const;
    bool schemeHint() const;
    QString deviceLine() const;
    bool noSchemes() const;
    QString runBaseLabel() const;
    QString doneSentence() const;
    int schemeCount() const;
    QString schemeText() const;

    /// The state chip's words for a running session's state.
    static QString stateLabel(const QString& state);

    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void run();
    Q_INVOKABLE void fix();
    Q_INVOKABLE void showLog();
    Q_INVOKABLE void openLocation();
    Q_INVOKABLE void runBase();
    /// The task's side changed where no signal says so (the agent's turn began or ended).
    Q_INVOKABLE void refresh() { emit changed(); }

signals:
    void changed();
    void showErrorsRequested();

private:
    QObject* runnerObject() const;
    void setRunnerObject(QObject* o);
    QObject* taskObject() const;
    void setTaskObject(QObject* o);
    std::optional<BuildIssue> issue() const;
    void readTask();

    QPointer<ProjectVM> runner_;
    QPointer<TaskVM> task_;
    TaskSide side_;
    AppDefaults* defaults_ = nullptr;
    std::vector<QMetaObject::Connection> wires_;
};


}  // namespace pevra
