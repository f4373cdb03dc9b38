#include "session/Session.h"

#include "reload/HotReload.h"

#include "platform/FileWatcher.h"
#include "platform/Subprocess.h"

namespace pevra {

void Session::stop(bool waitForApp) {
    if (!values_.markStopped()) return;  // everything was released the first time
    buildHandle->cancel();
    setState(State::stopped);
    releaseProjectLock();
    auto dev = device();
    if (dev) Simulator::release(*dev);
    std::shared_ptr<FileWatcher> watching;
    std::shared_ptr<Subprocess> app;
    {
        std::lock_guard g(runLock);
        watching = std::exchange(watcher, nullptr);
    }
    app = launcher_.takeApp();
    if (watching) watching->stop();
    reload_->dropEarly();
    auto bundle = appBundleIdentifier();
    if (dev && bundle) {
        auto terminate = [d = *dev, b = *bundle] {
            try {
                Simulator::terminate(d, b);
            } catch (...) {
                // An app that will not end goes with the simulator it runs on; a stop never fails.
            }
        };
        if (!waitForApp)
            GlobalPool::async(terminate);
        else
            terminate();
    }
    if (app) app->terminate();
    link->stop();
}

}  // namespace pevra
