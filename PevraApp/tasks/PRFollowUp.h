#pragma once
#include "git/GitHub.h"

#include <functional>
#include <memory>

class QObject;

namespace pevra {

class AppTimer;

/// Looks at a task's pull request again soon after work was pushed to it, then less and less
/// often, until its checks have an answer: GitHub starts them a moment after the push, and the
/// project's 45 s poll alone leaves them unseen for most of a minute. Runs on the app's clock.
class PRFollowUp {
public:
    /// `look` asks GitHub once (its answer comes back through `heard`); `context` owns the timers.
    PRFollowUp(QObject* context, std::function<void()> look);
    ~PRFollowUp();

    /// Work was pushed: looks 3, 9, 21 and 45 s later. A new push starts over.
    void pushed();
    /// What a look found: checks that passed or failed, or a pull request no longer open, end it.
    void heard(const GitHub::PR& pr);
    void stop();

    static constexpr double firstDelay = 3;
    static constexpr double lastDelay = 24;

private:
    void arm();

    QObject* context_;
    std::function<void()> look_;
    std::shared_ptr<AppTimer> timer_;
    double delay_ = firstDelay;
};

}  // namespace pevra
