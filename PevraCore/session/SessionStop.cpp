#include "session/Session.h"

#include "support/FileWatcher.h"
#include "support/Subprocess.h"

namespace pevra {

void Session::Signal::signal() {
    {
        std::lock_guard g(m);
        ++count;
    }
    cv.notify_one();
}

bool Session::Signal::wait(double seconds) {
    std::unique_lock l(m);
    if (!cv.wait_for(l, std::chrono::duration<double>(std::max(0.0, seconds)), [&] { return count > 0; }))
        return false;
    --count;
    return true;
}

void Session::Signal::reset() {
    std::lock_guard g(m);
    count = 0;
}

Session::Date Session::lastChangeDate() const {
    std::lock_guard g(changeLock);
    return lastChangeDate_;
}

int Session::pendingChangeCount() const {
    std::lock_guard g(changeLock);
    return pendingChanges;
}

int Session::handledChangeCount() const {
    std::lock_guard g(changeLock);
    return handledChanges;
}

bool Session::waitForHandled(double seconds) const {
    std::unique_lock l(changeLock);
    return changeCondition.wait_for(l, std::chrono::duration<double>(std::max(0.0, seconds)),
                                    [&] { return handledChanges >= pendingChanges; });
}

// Until hot reload lands, a batch is only queued while the session cannot take it in, and
// counted as handled otherwise, so waiters for quiet saves keep working.
void Session::handleChanges(std::vector<std::string> files, bool forced, int settling) {
    State s = state();
    bool busy = s == State::preparing || s == State::building || s == State::launching || s == State::reloading ||
                s == State::rebuilding;
    {
        std::lock_guard g(changeLock);
        if (busy) {
            queuedChanges.insert(files.begin(), files.end());
            queuedBatches += settling;
            queuedForced = queuedForced || forced;
        } else {
            handledChanges += settling;
        }
    }
    changeCondition.notify_all();
}

void Session::reloadNow(std::optional<std::vector<std::string>> files) {
    {
        std::lock_guard g(changeLock);
        pendingChanges += 1;
    }
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak, files = std::move(files)] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::string> list = files ? *files
                                              : std::vector<std::string>(self->dirtyFiles.begin(), self->dirtyFiles.end());
        self->handleChanges(std::move(list), /*forced=*/true, 1);
    });
}

void Session::stop(bool waitForApp) {
    if (stopCalled_.exchange(true)) return;  // everything was released the first time
    buildHandle->cancel();
    setState(State::stopped);
    releaseProjectLock();
    auto dev = device();
    if (dev) Simulator::release(*dev);
    if (auto w = std::exchange(watcher, nullptr)) w->stop();
    auto bundle = appBundleIdentifier();
    if (dev && bundle) {
        auto terminate = [d = *dev, b = *bundle] {
            try {
                Simulator::terminate(d, b);
            } catch (...) {
            }
        };
        if (!waitForApp)
            GlobalPool::async(terminate);
        else
            terminate();
    }
    if (auto app = std::exchange(appProcess, nullptr)) app->terminate();
    link->stop();
}

}  // namespace pevra
