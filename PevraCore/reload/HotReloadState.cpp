#include "session/Session.h"

namespace pevra {

JSONValue Session::resetLiveCodeForLaunchLocked() {
    // The new process holds only what its build and its preloaded images give it.
    liveReplaced.clear();
    liveRemoved.clear();
    injectedFiles.clear();
    injectedKeys.clear();
    liveAdded.clear();
    liveOverlays.clear();
    sideKeys.clear();
    sideHashes.clear();
    lastReloadedText.clear();
    liveSaves.clear();
    changedSinceLaunch.clear();

    preloaded = preloadedCurrent();
    JSONValue entries = JSONValue::array();
    for (const auto& path : preloaded) {
        const auto& image = launchImages.at(path);
        injectedFiles.insert(path);
        injectedKeys[path] = image.keys;
        entries.push_back(image.preloadEntry());
    }
    return entries;
}

}  // namespace pevra
