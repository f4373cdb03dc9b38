#pragma once
#include "chat/ChatMessage.h"
#include "taskscreen/wording/ToolStepWording.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <memory>
#include <optional>
#include <vector>

namespace pevra {

class AppTimer;
class ProjectVM;

/// One group of the agent's tool calls as its header and rows show it. The run state (session
/// state, progress, reload history) comes from the task's ProjectVM when one is set. The header's
/// seconds counter ticks on the app clock, and only while a step runs.
class StepsVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList steps READ stepsList WRITE setStepsList NOTIFY stepsChanged)
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY stepsChanged)
    Q_PROPERTY(QObject* runner READ runnerObject WRITE setRunnerObject NOTIFY runnerChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool running READ isRunning NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString line READ line NOTIFY changed)
    Q_PROPERTY(QString chipText READ chipText NOTIFY changed)
    Q_PROPERTY(QString chipTint READ chipTint NOTIFY changed)
    Q_PROPERTY(QString runningID READ runningID NOTIFY changed)
    Q_PROPERTY(QString groupKey READ groupKey NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString seconds READ seconds NOTIFY secondsChanged)

public:
    explicit StepsVM(QObject* parent = nullptr);
    ~StepsVM() override;

    void setSteps(std::vector<ToolStep> steps);
    /// The conversation's tool messages, oldest first.
    void setMessages(const std::vector<ChatMessage>& messages);
    static ToolStep toolStep(const ChatMessage& m);
    void setLive(bool live);
    /// The task's run; none for a conversation without one.
    void setRunner(ProjectVM* runner);
    /// Run state set directly (what the runner would give); tests and previews.
    void setRunState(std::optional<SessionNow> session, std::optional<ToolStepWording::History> history);

    bool live() const { return live_; }
    bool expanded() const { return expanded_; }
    void setExpanded(bool on);
    Q_INVOKABLE void toggle() { setExpanded(!expanded_); }

    bool shown() const { return header_.shown; }
    bool isRunning() const { return header_.runningStep; }
    bool failed() const { return header_.failed; }
    QString line() const { return QString::fromStdString(header_.line); }
    QString chipText() const { return header_.chip ? QString::fromStdString(header_.chip->text) : QString(); }
    QString chipTint() const { return header_.chip ? QString::fromStdString(header_.chip->tint) : QString(); }
    QString runningID() const { return runningID_; }
    QString groupKey() const;
    const QVariantList& rows() const { return rows_; }
    QString seconds() const { return seconds_; }

signals:
    void stepsChanged();
    void runnerChanged();
    void expandedChanged();
    void changed();
    void secondsChanged();

private:
    void refresh();
    void readRunner();
    void tick();
    QVariantList stepsList() const;
    void setStepsList(const QVariantList& list);
    QObject* runnerObject() const;
    void setRunnerObject(QObject* o);

    std::vector<ToolStep> steps_;
    bool live_ = false;
    bool expanded_ = false;
    QPointer<ProjectVM> runner_;
    std::optional<SessionNow> session_;
    std::optional<ToolStepWording::History> history_;
    ToolStepWording::Header header_;
    QString runningID_;
    QVariantList rows_;
    QString seconds_;
    std::optional<std::chrono::system_clock::time_point> runningSince_;
    std::shared_ptr<AppTimer> ticker_;
    std::vector<QMetaObject::Connection> runnerLinks_;
};

}  // namespace pevra
