#pragma once
#include "support/Clock.h"

#include <functional>
#include <memory>
#include <string>

namespace pevra {

class AppTimer;
class ProjectStore;

/// Reads an open project's state again off the GUI thread and applies it on it: the branch, the
/// folder's facts and the simulators every 6 s while the project is watched (every 30 s while any
/// window shows), its tasks' pull requests every 45 s, and its description and remote on demand.
class ProjectRefresh {
public:
    explicit ProjectRefresh(ProjectStore& store) : store_(store) {}
    ~ProjectRefresh();

    /// The timers, once the project is open.
    void start();
    void stop();
    void refreshState();
    void pollPRs();
    Clock::TimePoint lastRefresh() const { return lastRefresh_; }
    /// The project's name, GitHub remote and signing.
    void readDescription();
    void readIcon();
    /// Reads the project's GitHub remote again.
    void readRemote(std::function<void()> done = {});

private:
    void refreshIfWatched();

    ProjectStore& store_;
    Clock::TimePoint lastRefresh_{};
    std::string checkoutStatus_;  // git's status of the checkout when its files were last listed
    std::shared_ptr<AppTimer> refreshTimer_, prTimer_, firstPoll_;
};

}  // namespace pevra
