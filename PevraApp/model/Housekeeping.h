#pragma once
#include "Theme/Toast.h"
#include "simulator/Simulator.h"
#include "storage/Storage.h"
#include "support/Clock.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppDefaults;
class AppTimer;
class ProjectList;
class ProjectStore;

/// The app's periodic chores over the open projects: idle simulator clones shut down, old build
/// data pruned, whether any window is seen, agents that sit idle rested, and the developer
/// environment that settings and onboarding show. Also a project's data deleted on request. GUI
/// thread; the simulator tool and the disk walks run on workers and report back here.
class Housekeeping : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList xcodes READ xcodes NOTIFY environmentChanged)
    Q_PROPERTY(QString activeXcode READ activeXcode NOTIFY environmentChanged)
    Q_PROPERTY(QVariant claudeConnected READ claudeConnectedValue NOTIFY environmentChanged)
    Q_PROPERTY(QVariant auth READ auth NOTIFY environmentChanged)

public:
    /// What settings and onboarding show of the developer's machine.
    struct Environment {
        QStringList xcodes;  // paths
        QString activeXcode;
        bool claudeConnected = false;
        QVariant auth;  // {loggedIn, method, account}; none when unreadable
    };
    /// What the timers run (and `requestEnvironment`); each may be empty. The app's own run the
    /// chores below; tests watch them fire.
    struct Schedule {
        std::function<void()> refreshEnvironment;
        std::function<void()> sweepSimulators;
        std::function<void()> restIdleAgents;
        std::function<void()> pruneStorage;
        std::function<void()> visibilityChanged;
    };
    /// What the chores reach outside the model; an empty member takes the app's own.
    struct Services {
        /// Shuts down owned clones idle for `grace` seconds; the ones shut down (blocking).
        std::function<std::vector<SimDevice>(double grace)> shutDownIdleClones;
        /// Forgets the cached simulator list.
        std::function<void()> invalidateSimulators;
        std::function<Storage::PruneResult(const std::vector<std::string>& open, double days)> prune;
        std::function<void(Toast)> toast;  // any thread
        std::function<bool()> anyWindowVisible;
        std::function<void(std::function<void()>)> worker;
        /// The developer environment's facts (blocking).
        std::function<Environment()> environment;
    };

    static constexpr double sweepGrace = 300;
    static constexpr double pruneDays = 14;
    static constexpr int64_t pruneNoticeBytes = 500'000'000;  // more than this is told
    static constexpr double hiddenLong = 300;
    static constexpr double idleTurn = 1800;

    Housekeeping(ProjectList& projects, AppDefaults& defaults, Services services, QObject* parent = nullptr);
    ~Housekeeping() override;

    /// Starts the timers that run `schedule`, and watches windows shown and hidden.
    void startTimers(Schedule schedule);
    /// Reads the Xcodes, Claude Code's registration and sign-in again, through the schedule.
    void requestEnvironment();

    /// The chores.
    void refreshEnvironment();
    void sweepSimulators(double grace, bool report);
    void pruneStorage();
    void visibilityChanged();
    void restIdleAgents();
    /// The folders pruning keeps: each open project's folder, then its tasks' checkouts.
    std::vector<std::string> openFolders() const;
    std::optional<Clock::TimePoint> hiddenSince() const { return hiddenSince_; }
    /// The sidebar's command: every idle simulator clone shut down now, with a report.
    Q_INVOKABLE void shutDownIdleSimulators() { sweepSimulators(0, true); }
    /// Closes the project and deletes what the app keeps for it, the person's files left alone.
    void deleteAllData(ProjectStore& project);
    Q_INVOKABLE void deleteAllData(QObject* project);

    QStringList xcodes() const { return xcodes_; }
    QString activeXcode() const { return activeXcode_; }
    std::optional<bool> claudeConnected() const { return claudeConnected_; }
    const QVariant& auth() const { return auth_; }
    void setEnvironment(QStringList xcodes, QString activeXcode, std::optional<bool> claudeConnected, QVariant auth);

    static Toast sweepToast(const std::vector<SimDevice>& shutDown);

signals:
    void environmentChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVariant claudeConnectedValue() const { return claudeConnected_ ? QVariant(*claudeConnected_) : QVariant(); }

    QPointer<ProjectList> projects_;
    AppDefaults& defaults_;
    Services services_;
    Schedule schedule_;
    std::vector<std::shared_ptr<AppTimer>> timers_;
    std::optional<Clock::TimePoint> hiddenSince_;
    QStringList xcodes_;
    QString activeXcode_;
    std::optional<bool> claudeConnected_;  // unknown until read
    QVariant auth_;
};

}  // namespace pevra
