#pragma once
// One thread of the runtime's own for work the app's thread should not wait for: reading images
// ahead of the injections that need them. Started once; a task posted before the start, or in a
// forked child, simply never runs, so callers must not depend on a task running.
#include <functional>

namespace pevra::native {

class BackgroundWorker {
public:
    static void start();
    static bool started();
    /// Queues a task; returns at once.
    static void post(std::function<void()> task);
    /// Queues a task ahead of the others, for a caller that will wait for it soon: the worker wakes
    /// at once on a free processor instead of when the caller's slice ends.
    static void postUrgent(std::function<void()> task);
};

}  // namespace pevra::native
