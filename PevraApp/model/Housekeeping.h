#pragma once
#include "Toast.h"
#include "simulator/Simulator.h"
#include "storage/Storage.h"
#include "support/Clock.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppModel;

/// The app's periodic chores over the open projects: idle simulator clones shut down, old build
/// data pruned, whether any window is seen, and agents that sit idle rested. GUI thread; the
/// simulator tool and the disk walks run on workers and report back here.
class Housekeeping : public QObject {
    Q_OBJECT
public:
    /// What settings and onboarding show of the developer's machine.
    struct Environment {
        QStringList xcodes;  // paths
        QString activeXcode;
        bool claudeConnected = false;
        QVariant auth;  // {loggedIn, method, account}; none when unreadable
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

    Housekeeping(AppModel& model, Services services, QObject* parent = nullptr);

    /// The hooks the model's timers call.
    void refreshEnvironment();
    void sweepSimulators(double grace, bool report);
    void pruneStorage();
    void visibilityChanged();
    void restIdleAgents();
    /// The folders pruning keeps: each open project's folder, then its tasks' checkouts.
    std::vector<std::string> openFolders() const;
    std::optional<Clock::TimePoint> hiddenSince() const { return hiddenSince_; }

    static Toast sweepToast(const std::vector<SimDevice>& shutDown);

private:
    QPointer<AppModel> model_;
    Services services_;
    std::optional<Clock::TimePoint> hiddenSince_;
};

}  // namespace pevra
