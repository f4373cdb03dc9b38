#include <algorithm>

#include "session/Session.h"

namespace pevra {

void Session::clearLiveCodeLocked() {
    assertLocked();
    for (auto& [_, file] : fileStates) file.clearLive();
    liveAdded.clear();
    liveOverlays.clear();
    std::lock_guard g(opsLock);  // request threads read the saves
    liveSaves.clear();
}

JSONValue Session::resetLiveCodeForLaunchLocked() {
    assertLocked();
    // The new process holds only what its build and its preloaded images give it.
    clearLiveCodeLocked();
    changedSinceLaunch.clear();

    // Every image goes to the new process, in reload order so a later image of the same names
    // wins; a file edited since its image is replayed after the launch and replaces it.
    preloaded.clear();
    for (const auto& [path, _] : launchImages) preloaded.push_back(path);
    std::stable_sort(preloaded.begin(), preloaded.end(), [this](const std::string& a, const std::string& b) {
        return launchImages.at(a).id < launchImages.at(b).id;
    });
    JSONValue entries = JSONValue::array();
    for (const auto& path : preloaded) {
        const auto& image = launchImages.at(path);
        // The preloaded keys run from an injected library and the app holds the image's text: a
        // later save that goes back to the built text must still reach the app.
        auto& file = fileState(path);
        file.live.replaced = image.keys;
        file.injected = true;
        file.injectedKeys = image.keys;
        file.reloadedText = image.textHash;
        entries.push_back(image.preloadEntry());
    }
    return entries;
}

}  // namespace pevra
