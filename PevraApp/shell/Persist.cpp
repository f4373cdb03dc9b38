/*
 * Saves become jobs on one serial queue, and a job that throws ends as a toast, throttled by
 * subject. A job looks up its writer when it runs, not when it is queued. Writer and notice
 * callback are copied out under the state's lock and called after it is released, so slow disk
 * work or a callback that comes back here cannot block on it. At quit, drain puts a marker behind
 * the pending jobs and waits for that.
 */
#include "shell/Persist.h"

#include "Theme/Toasts.h"
#include "support/Clock.h"
#include "support/ErrorWords.h"
#include "support/Files.h"
#include "support/SerialQueue.h"

#include <chrono>
#include <future>
#include <map>
#include <mutex>

namespace pevra::Persist {

namespace {

class DiskWriter : public FileWriter {
public:
    void write(const std::string& path, std::string_view bytes) override {
        // Persist is the only writer of its files, so any temporary beside them is a dead write's.
        Files::removeStaleTemporaries(path);
        Files::writeAtomically(path, bytes);
    }
};

struct State {
    std::shared_ptr<SerialQueue> queue = SerialQueue::create("pevra.persist");
    std::mutex lock;  // guards everything below
    std::map<std::string, Clock::TimePoint> lastWarned;
    std::shared_ptr<FileWriter> writer = std::make_shared<DiskWriter>();
    std::function<void(Toast)> notices;
};

State& state() {
    static State* s = new State;  // lives for the process: writes may still run at exit
    return *s;
}

// The returned copy shares ownership, so a write in progress keeps its writer alive while
// setWriter puts in another.
std::shared_ptr<FileWriter> currentWriter() {
    std::lock_guard guard(state().lock);
    return state().writer;
}

void notify(const std::string& what, std::string words) {
    Toast toast;
    toast.title = QString::fromStdString("Couldn't save " + what);
    toast.subtitle = QString::fromStdString(words);
    toast.icon = "exclamationmark";
    toast.tint = "review";
    toast.duration = 8;
    std::function<void(Toast)> show;
    {
        std::lock_guard guard(state().lock);
        show = state().notices;
    }
    if (show)
        show(std::move(toast));
    else
        Toasts::shared().show(std::move(toast));  // queued onto the main thread by the queue itself
}

// Whether a notice for `what` may be shown now; records it when so.
bool takeTurn(const std::string& what) {
    auto now = Clock::current().now();
    // Looking up and recording happen under one lock, so two threads failing on the same subject
    // at once cannot both get a turn. A refusal leaves the stored time alone: after a notice at 0
    // s, a failure at 59 s is silent and one at 60 s is shown.
    std::lock_guard guard(state().lock);
    auto it = state().lastWarned.find(what);
    if (it != state().lastWarned.end() && now - it->second < Clock::seconds(60)) return false;
    state().lastWarned[what] = now;
    return true;
}

}  // namespace

void writeLater(std::string_view bytes, const std::string& path, const std::string& what) {
    state().queue->async([data = std::string(bytes), path, what] {
        try {
            currentWriter()->write(path, data);
        } catch (const std::exception& e) {
            warn(what, e);
        }
    });
}

void warn(const std::string& what, const std::exception& error) {
    if (takeTurn(what)) notify(what, ErrorWords::write(error));
}

void warn(const std::string& what, const ErrorInfo& error) {
    if (takeTurn(what)) notify(what, ErrorWords::write(error));
}

bool drain(double limit) {
    // The job shares the promise because it may run after a timed-out drain has returned. Since
    // the queue is serial, the marker runs only after all earlier jobs; saves queued later are not
    // waited for.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    state().queue->async([done] { done->set_value(); });
    return future.wait_for(std::chrono::duration<double>(limit)) == std::future_status::ready;
}

void setWriter(std::shared_ptr<FileWriter> writer) {
    std::lock_guard guard(state().lock);
    state().writer = writer ? std::move(writer) : std::make_shared<DiskWriter>();
}

void setNotices(std::function<void(Toast)> show) {
    std::lock_guard guard(state().lock);
    state().notices = std::move(show);
}

}  // namespace pevra::Persist
