#include "session/Session.h"

#include "reload/HotReload.h"

#include "platform/FileWatcher.h"
#include "platform/Subprocess.h"

namespace pevra {

// The session's own value types and helpers, named as its members name them.
using namespace SessionTypes;
using namespace BuildSupport;
using namespace RebuildSupport;

void Session::stop(bool waitForApp) {
    if (!values_.markStopped()) return;  // everything was released the first time
    buildHandle->cancel();
    setState(State::stopped);
    releaseProjectLock();
    auto dev = device();
    if (dev) Simulator::release(*dev);
    watch_.stop();
    std::shared_ptr<Subprocess> app = launcher_.takeApp();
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
