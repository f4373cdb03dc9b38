#pragma once
#include "shell/AppVersion.h"
#include "Theme/Toast.h"

#include <functional>

namespace pevra {

/// The hook for updating the app in place. On Linux the package manager that installed the app
/// updates it, so the updater never starts; "Check for Updates…" answers with a notice saying where
/// updates come from (a development build has none). Main thread.
class Updater {
public:
    static Updater& shared();

    /// At launch: starts the update framework when the build names a feed and its key (none here).
    void start();
    /// The menu command.
    void check();
    bool enabled() const { return enabled_; }

    /// The notice `check` shows when the updater is not running.
    static Toast notice(const AppInfo& info);
    /// Where notices go; the app's toasts unless a test puts something else here.
    std::function<void(Toast)> show;

private:
    Updater();
    bool enabled_ = false;
};

}  // namespace pevra
