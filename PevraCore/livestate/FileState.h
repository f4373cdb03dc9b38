#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "livestate/SessionTypes.h"
#include "source/EditPlanner.h"

namespace pevra {

/// All the session knows about one saved source file, by the path the watcher gives: what its
/// reloads put into the running app, how the intake treats it, what the next launch loads early
/// for it and the module it was compiled into live. Work queue only; `FileTable` keeps them.
struct FileState {
    /// What reloads did to the file in the running app; the planner reads it.
    LiveFile live;
    /// The hash of the text that last reached the app (a reload, or a launch image's preload).
    std::optional<int64_t> reloadedText;
    /// The hash of the text the last batch planned, whatever came of it: a save with other text
    /// has not been taken in yet.
    std::optional<int64_t> takenText;
    /// Reached the app by whole-file injection; the keys so injected, "*" for all of the file.
    bool injected = false;
    std::optional<std::set<std::string>> injectedKeys;
    /// The hash of an edit that stopped the app during its reload: kept out of the replay into a
    /// relaunched app until the file is saved with other text or rebuilt.
    std::optional<int64_t> crashedEdit;
    /// A reload of it failed: the next batch takes it again even when its text did not change.
    bool dirty = false;
    /// New in no target: ignored until the project lists it.
    bool ignored = false;
    /// For a file moved live, the path the build knows it by.
    std::optional<std::string> movedFrom;

    /// The module that compiles it live although the build never listed it (new, or moved), and
    /// its place in the order files were taken in: compiles list them in that order.
    std::optional<std::string> adoptedInto;
    int64_t adoptedOrder = 0;
    /// The names it added live and the overlay that makes them visible to other files, in
    /// `liveModule`: a module's reload serves them to every file of that module.
    std::string liveModule;
    std::set<std::string> liveAdded;
    std::optional<SessionTypes::Overlay> overlay;
    /// The injection library the app loads early at its next launch, and the file's place in the
    /// list this launch loaded early (none when it loaded nothing early for it).
    std::optional<SessionTypes::LaunchImage> launchImage;
    std::optional<int> preloadedAt;
    /// The launch-read values this launch's early image gave the app (name to declaration hash).
    std::map<std::string, std::string> startedWith;
    /// The launch-read values (name to declaration hash) of early images that reached no code of
    /// the app at launch: a relaunch would not bring them either, only a rebuild does.
    std::map<std::string, std::string> earlyMissed;

    /// Forgets what the running app holds of the file: a new process has none of it.
    void clearLive() {
        live = {};
        reloadedText.reset();
        injected = false;
        injectedKeys.reset();
    }
    /// Takes over what the app holds of a file moved from `other`'s path; `other` keeps none of it.
    void takeLiveFrom(FileState& other) {
        live = std::move(other.live);
        reloadedText = other.reloadedText;
        injected = injected || other.injected;
        injectedKeys = std::move(other.injectedKeys);
        other.clearLive();
    }
};

}  // namespace pevra
