#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <utility>

namespace pevra {

class ProjectStore;
class RunStatus;
class TaskVM;

/// The words a task card shows of its task: the header (title, status, the run's state and
/// progress, branch, age) and the done banner of the transcript. They follow the task's record,
/// the project's name and branch, the run and the clock. GUI thread.
class TaskHeaderVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY headerChanged)
    Q_PROPERTY(bool canRename READ canRename NOTIFY headerChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY headerChanged)
    Q_PROPERTY(QString status READ statusName NOTIFY headerChanged)
    Q_PROPERTY(QString stateChip READ stateChip NOTIFY headerChanged)
    Q_PROPERTY(QString progress READ progress NOTIFY headerChanged)
    Q_PROPERTY(QString branch READ branch NOTIFY headerChanged)
    Q_PROPERTY(QString created READ created NOTIFY headerChanged)
    Q_PROPERTY(bool live READ live NOTIFY headerChanged)
    Q_PROPERTY(bool done READ done NOTIFY headerChanged)
    Q_PROPERTY(bool mergedMark READ mergedMark NOTIFY headerChanged)
    Q_PROPERTY(bool mergedFresh READ mergedFresh NOTIFY headerChanged)
    Q_PROPERTY(QString doneSentence READ doneSentenceText NOTIFY headerChanged)

public:
    /// `project` and `run` (the status of the task's project run) may be none (a task outside a
    /// project, a run of another kind).
    TaskHeaderVM(TaskVM& task, ProjectStore* project, RunStatus* run, QObject* parent = nullptr);

    QString title() const;
    bool canRename() const;
    QString statusLine() const;
    QString statusName() const;
    QString stateChip() const;
    QString progress() const;
    QString branch() const;
    QString created() const;
    bool live() const;
    bool done() const;
    bool mergedMark() const;
    bool mergedFresh() const;
    QString doneSentenceText() const;
    Q_INVOKABLE void rename(const QString& name);

signals:
    void headerChanged();

private:
    QPointer<TaskVM> task_;
    QPointer<ProjectStore> project_;
    QPointer<RunStatus> run_;
    // The relative words last shown: a tick of the clock changes the header only when they move.
    std::pair<QString, bool> timeWords_;
};

}  // namespace pevra
