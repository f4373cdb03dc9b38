#pragma once
#include "project/LogEntry.h"
#include "project/RowLists.h"
#include "project/SessionPort.h"
#include "xcode/BuildIssue.h"

#include <QDateTime>
#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pevra {

class GuiPost;

/// What the run has been doing, as the activity log, the reload history and the task pane's
/// banners show it: the log and history lists, the saves held back, the rebuild that waits, the
/// last failed reload, the missing project and Xcode's own build shown meanwhile. It takes the
/// session's events of these kinds; it notifies only on change.
class RunActivity : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* log READ logModel CONSTANT)
    Q_PROPERTY(QObject* history READ historyModel CONSTANT)
    Q_PROPERTY(QVariant held READ heldValue NOTIFY heldChanged)
    Q_PROPERTY(QVariant pendingRebuild READ pendingRebuildValue NOTIFY pendingRebuildChanged)
    Q_PROPERTY(QVariant relaunchApplies READ relaunchAppliesValue NOTIFY relaunchAppliesChanged)
    Q_PROPERTY(QString missingProject READ missingProjectText NOTIFY missingProjectChanged)
    Q_PROPERTY(QDateTime xcodeBuildShown READ xcodeBuildShownDate NOTIFY xcodeBuildShownChanged)
    Q_PROPERTY(QString xcodeBuildSource READ xcodeBuildSourceText NOTIFY xcodeBuildSourceChanged)
    Q_PROPERTY(QVariant reloadFailure READ reloadFailureValue NOTIFY reloadFailureChanged)

public:
    /// The last failed reload as the task pane shows it.
    struct ReloadFailure {
        BuildIssue issue;
        std::string diagnostics;
        std::optional<std::string> logPath;
        bool operator==(const ReloadFailure&) const = default;
    };

    /// `session` is the project's current session; `gui` its way back to the GUI thread.
    RunActivity(const std::shared_ptr<SessionPort>& session, std::shared_ptr<GuiPost> gui, QObject* parent);

    void append(LogEntry::Kind kind, const QString& text, std::optional<QString> detail = std::nullopt);
    LogList& log() { return *log_; }
    HistoryList& history() { return *history_; }
    /// A new session: the lists start empty and its build log is the one to open.
    void restart(std::string buildLogPath);

    /// Takes the events this part shows (log lines, holds, waiting rebuilds, the missing
    /// project, Xcode's build shown); false for any other kind.
    bool take(const Session::Event& event);
    /// The reload's failure, or its end, and its log line.
    void takeReload(const Session::ReloadRecord& record);
    /// A state past building ends the display of Xcode's own build.
    void stateReached(Session::State state);

    const std::optional<Session::Held>& held() const { return held_; }
    const std::optional<Session::PendingRebuild>& pendingRebuild() const { return pendingRebuild_; }
    const std::optional<std::vector<std::string>>& relaunchApplies() const { return relaunchApplies_; }
    const std::optional<std::string>& missingProject() const { return missingProject_; }
    const std::optional<Session::Date>& xcodeBuildShown() const { return xcodeBuildShown_; }
    const std::string& xcodeBuildSource() const { return xcodeBuildSource_; }
    const std::optional<ReloadFailure>& reloadFailure() const { return reloadFailure_; }
    const std::optional<std::string>& buildLogPath() const { return buildLogPath_; }

    /// The build report's suggestion: the module to look at and the prompt for the agent.
    using SpeedUp = std::optional<std::pair<std::string, std::string>>;
    /// The report reads the slowest module's sources, so it is built on a worker; `done` gets the
    /// suggestion on the GUI thread (at once, with none, when there is no session).
    void speedUpBrief(std::function<void(SpeedUp)> done);
    /// The suggestion of a build report: its "speedUp" object's "module" and "prompt" texts.
    static SpeedUp speedUpFrom(const JSONValue& report);
    /// Has the session apply what it holds back (and rebuild what waits, with `rebuild`).
    Q_INVOKABLE void settle(bool rebuild);
    /// Clears the shown reload failure; the next failed reload sets a new one.
    Q_INVOKABLE void dismissReloadFailure();

    /// Texts of the log lines a reload record gives (kind, text, detail).
    static LogEntry::Kind reloadKind(Session::ReloadRecord::Outcome outcome);
    static std::string reloadText(const Session::ReloadRecord& record);
    static std::optional<std::string> reloadDetail(const Session::ReloadRecord& record);

signals:
    void heldChanged();
    void pendingRebuildChanged();
    void relaunchAppliesChanged();
    void missingProjectChanged();
    void xcodeBuildShownChanged();
    void xcodeBuildSourceChanged();
    void reloadFailureChanged();

private:
    friend struct ProjectVMAccess;

    QObject* logModel() const { return log_; }
    QObject* historyModel() const { return history_; }
    QVariant heldValue() const;
    QVariant pendingRebuildValue() const;
    QVariant relaunchAppliesValue() const;
    QString missingProjectText() const { return QString::fromStdString(missingProject_.value_or("")); }
    QDateTime xcodeBuildShownDate() const;
    QString xcodeBuildSourceText() const { return QString::fromStdString(xcodeBuildSource_); }
    QVariant reloadFailureValue() const;

    const std::shared_ptr<SessionPort>& session_;
    const std::shared_ptr<GuiPost> gui_;
    LogList* log_;
    HistoryList* history_;
    std::optional<Session::Held> held_;
    std::optional<Session::PendingRebuild> pendingRebuild_;
    std::optional<std::vector<std::string>> relaunchApplies_;
    std::optional<std::string> missingProject_;
    std::optional<Session::Date> xcodeBuildShown_;
    std::string xcodeBuildSource_ = "Xcode's build";
    std::optional<ReloadFailure> reloadFailure_;
    std::optional<std::string> buildLogPath_;
};

}  // namespace pevra
