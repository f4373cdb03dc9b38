#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "livestate/FileState.h"
#include "livestate/SessionTypes.h"
#include "support/Json.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

/// What the session knows about each saved source file: one `FileState` per path as the watcher
/// gives it, with views by module of what a module's reload serves to all its files (files adopted
/// into it, names added live, their overlays). Work queue only, but for the live-save dates, which
/// request threads read under `liveSavesLock_`.
class FileTable {
public:
    using Date = SessionTypes::Date;
    using Overlay = SessionTypes::Overlay;
    using LaunchImage = SessionTypes::LaunchImage;

    /// The file's record, made empty on first use.
    FileState& fileState(const std::string& path) { return files_[path]; }
    /// The file's record; none when the session knows nothing of it.
    const FileState* knownFile(const std::string& path) const;
    /// Every record by path, for the walks over all of them.
    std::map<std::string, FileState>& records() { return files_; }
    const std::map<std::string, FileState>& records() const { return files_; }

    /// The canonical form of a path, remembered for the session's life.
    std::string canon(const std::string& path);
    /// Old path to new path for the module's files moved live; every moved file's new path into
    /// `movedTo` when given.
    std::map<std::string, std::string> movedInto(const ModuleCompileInfo& m, std::set<std::string>* movedTo = nullptr) const;

    // --- Saves that reached the app live (any thread) ---

    /// Whether a save of `path` reached the app live at or after `asOf`.
    bool isLive(const std::string& path, Date asOf) const;
    void noteLive(const std::string& path, Date date);
    /// The save date of `from` goes to `to` (none when `from` had none).
    void moveLiveSave(const std::string& from, const std::string& to);

    // --- What the running app holds beyond its build ---

    /// Forgets every file's live code, live additions, overlays and live saves: a new process has
    /// none of the earlier code.
    void clearLiveCode();
    /// At every launch: forgets the live code, then records what the launch images preload (their
    /// files injected, their keys, the values they start the app with) in reload order. Answers the
    /// preload entries.
    JSONValue resetForLaunch();

    void setLaunchImage(const std::string& path, LaunchImage image);
    /// Replaces every file's launch image with these.
    void setLaunchImages(const std::map<std::string, LaunchImage>& images);
    /// Drops every image, and what earlier images failed to bring: a build starts from its own values.
    void clearLaunchImages();
    /// Every file's launch image by path.
    std::map<std::string, LaunchImage> launchImages() const;
    /// The files this launch loaded early, in the order it loaded them.
    std::vector<std::string> preloaded() const;
    void clearPreloaded();
    /// Reads what the launched app's runtime reported for its early images ({path, ok, rebound}
    /// each): a file whose image failed, went unreported or rebound nothing started with none of
    /// it. Its image and what the launch counted from it are dropped; answers those files.
    std::vector<std::string> dropEarlyImagesNotTaken(const JSONValue& report);
    /// The early images whose library is still there and whose file still has the text they were
    /// made from.
    std::vector<std::string> preloadedCurrent() const;
    /// The names of values read once at launch that reloads changed since this launch.
    const std::set<std::string>& changedSinceLaunch() const { return changedSinceLaunch_; }
    void noteChangedSinceLaunch(const std::vector<std::string>& names);

    // --- Files compiled into a module live, never in the build ---

    /// The module's adopted files in the order they were adopted.
    std::vector<std::string> adoptedIn(const std::string& module) const;
    bool isAdopted(const std::string& path, const std::string& module) const;
    /// Every module's adopted files (modules without any left out).
    std::map<std::string, std::vector<std::string>> adopted() const;
    /// Adds the file to the module's adopted files, at the end, unless it is there already.
    void adopt(const std::string& path, const std::string& module);
    void unadopt(const std::string& path);
    /// Replaces every adoption with the given lists, in their order.
    void setAdopted(const std::map<std::string, std::vector<std::string>>& adopted);
    /// Drops the adopted files that a module of the build now lists.
    void dropAdoptedListedBy(const std::vector<ModuleCompileInfo>& modules);

    // --- Names added live and their overlays, by module ---

    /// Path to the names each file of the module added live (files without any left out).
    std::map<std::string, std::set<std::string>> liveAddedIn(const std::string& module) const;
    /// The same for every module.
    std::map<std::string, std::map<std::string, std::set<std::string>>> liveAddedByModule() const;
    /// Sets the names the file added live in the module; none forgets them.
    void setLiveAdded(const std::string& path, const std::string& module, std::set<std::string> names);

    /// The file's overlay registered under the module, or none.
    Overlay* overlay(const std::string& path, const std::string& module);
    /// Path to overlay of the module's files; readiness may be set through the pointers.
    std::map<std::string, Overlay*> overlaysIn(const std::string& module);
    /// The same for every module.
    std::map<std::string, std::map<std::string, Overlay*>> overlaysByModule();
    bool anyOverlay() const;
    void setOverlay(const std::string& path, const std::string& module, Overlay overlay);
    void dropOverlay(const std::string& path, const std::string& module);

private:
    std::map<std::string, FileState> files_;
    /// A memo of `Paths::canonical` for every path the session names, saved files or not (the
    /// modules' listed sources, folders); kept apart since it holds no fact about a file.
    std::map<std::string, std::string> canonical_;
    int64_t adoptions_ = 0;
    /// Names, not paths: what `changedSinceLaunch` says.
    std::set<std::string> changedSinceLaunch_;

    mutable std::mutex liveSavesLock_;  // liveSaves_
    /// By the lexically normal path: kept apart from the records because request threads read it
    /// while the work queue owns the records.
    std::map<std::string, Date> liveSaves_;
};

}  // namespace pevra
