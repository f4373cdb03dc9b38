/*
 * Keeps one `FileState` per path and answers questions about those records by file, by module or
 * for the whole launch. Launch images stored here become the preload list in `resetForLaunch`,
 * which marks their files as already live; `dropEarlyImagesNotTaken` then takes that back for
 * images the app's report does not confirm. Adoption into modules, names added live and overlays
 * are held in the same records and gathered by scanning them. The dates of live saves sit apart
 * under their own lock, because other threads read them, while the records are used without one.
 */
#include "livestate/FileTable.h"

#include <algorithm>
#include <filesystem>

#include "platform/Paths.h"
#include "livestate/BuildSupport.h"
#include "link/RuntimeLinkWire.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

namespace {

// Works on the text of the path alone: "/a/./b/../c" becomes "/a/c", and symbolic links are not
// resolved.
std::string standardised(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

// Maps old path to new for the moved files that `m` still lists under their old path. `movedTo` is
// added to before the checks on disk and module, so it receives the new path of every moved file,
// including those left out of the result.
std::map<std::string, std::string> FileTable::movedInto(const ModuleCompileInfo& m, std::set<std::string>* movedTo) const {
    // A map walks its new paths in ascending order, so the same entry wins every time.
    std::map<std::string, std::string> renames;
    for (const auto& [now, file] : files_) {
        if (!file.movedFrom) continue;
        const std::string& was = *file.movedFrom;
        if (movedTo) movedTo->insert(now);
        if (!Files::exists(now) || Files::isDirectory(now)) continue;
        if (std::find(m.sourceFiles.begin(), m.sourceFiles.end(), was) == m.sourceFiles.end()) continue;
        // `emplace` keeps the first entry: if A and B both claim to come from Old, Old maps to A.
        renames.emplace(was, now);
    }
    return renames;
}

const FileState* FileTable::knownFile(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

// The first answer for a path is remembered, so repeated comparisons of long source lists do not
// resolve it again.
std::string FileTable::canon(const std::string& path) {
    auto it = canonical_.find(path);
    if (it != canonical_.end()) return it->second;
    return canonical_[path] = Paths::canonical(path);
}

bool FileTable::isLive(const std::string& path, Date asOf) const {
    std::lock_guard g(liveSavesLock_);
    auto it = liveSaves_.find(standardised(path));
    // A save noted at exactly `asOf` still counts: one noted at 10 is live for 9 and 10, but not
    // for 11.
    return it != liveSaves_.end() && it->second >= asOf;
}

void FileTable::noteLive(const std::string& path, Date date) {
    std::lock_guard g(liveSavesLock_);
    liveSaves_[standardised(path)] = date;
}

void FileTable::moveLiveSave(const std::string& from, const std::string& to) {
    std::lock_guard g(liveSavesLock_);
    auto it = liveSaves_.find(from);
    if (it == liveSaves_.end()) {
        // With no save to carry over, a date already noted under the new path is dropped too, so
        // the moved file does not take it on.
        liveSaves_.erase(to);
        return;
    }
    auto date = it->second;
    liveSaves_.erase(it);
    liveSaves_[to] = date;
}

// Clears what a process held in memory. Launch images, adoptions and moves survive, since they
// describe the next launch and the module lists rather than the running app.
void FileTable::clearLiveCode() {
    for (auto& [_, file] : files_) {
        file.clearLive();
        file.liveAdded.clear();
        file.overlay.reset();
    }
    std::lock_guard g(liveSavesLock_);  // request threads read the saves
    liveSaves_.clear();
}

JSONValue FileTable::resetForLaunch() {
    // The new process holds only what its build and its preloaded images give it.
    clearLiveCode();
    changedSinceLaunch_.clear();

    // Every image goes to the new process, in reload order so a later image of the same names
    // wins; a file edited since its image is replayed after the launch and replaces it.
    std::vector<std::string> order;
    for (auto& [path, file] : files_) {
        // Reset for every file, so one without an image keeps no place from the previous launch.
        file.preloadedAt.reset();
        file.startedWith.clear();
        if (file.launchImage) order.push_back(path);
    }
    // Sorts by image id; equal ids stay in path order because the map was walked that way. If A
    // has id 7 and B has id 3, B is placed at 0 and A at 1.
    std::stable_sort(order.begin(), order.end(), [this](const std::string& a, const std::string& b) {
        return files_.at(a).launchImage->id < files_.at(b).launchImage->id;
    });
    JSONValue entries = JSONValue::array();
    int at = 0;
    for (const auto& path : order) {
        // The preloaded keys run from an injected library and the app holds the image's text: a
        // later save that goes back to the built text must still reach the app.
        auto& file = files_.at(path);
        const auto& image = *file.launchImage;
        // The place equals the entry's index in the returned array, which lets `preloaded` rebuild
        // the same order later.
        file.preloadedAt = at++;
        file.live.replaced = image.keys;
        file.injected = true;
        file.injectedKeys = image.keys;
        file.reloadedText = image.textHash;
        file.startedWith = image.values;
        entries.push_back(image.preloadEntry());
    }
    return entries;
}

void FileTable::setLaunchImage(const std::string& path, LaunchImage image) { files_[path].launchImage = std::move(image); }

void FileTable::setLaunchImages(const std::map<std::string, LaunchImage>& images) {
    // The given map replaces the whole set: files not in it lose their image, and all missed early
    // values are forgotten.
    clearLaunchImages();
    for (const auto& [path, image] : images) setLaunchImage(path, image);
}

// Affects the next launch only. What this launch preloaded, in `preloadedAt` and `startedWith`, is
// left for `clearPreloaded`.
void FileTable::clearLaunchImages() {
    for (auto& [_, file] : files_) {
        file.launchImage.reset();
        file.earlyMissed.clear();
    }
}

std::map<std::string, FileTable::LaunchImage> FileTable::launchImages() const {
    std::map<std::string, LaunchImage> out;
    for (const auto& [path, file] : files_)
        if (file.launchImage) out.emplace(path, *file.launchImage);
    return out;
}

// The records are in path order, so the files are ranked by their stored place to give the launch
// order back.
std::vector<std::string> FileTable::preloaded() const {
    std::vector<std::pair<int, std::string>> ranked;
    for (const auto& [path, file] : files_)
        if (file.preloadedAt) ranked.emplace_back(*file.preloadedAt, path);
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> out;
    for (auto& [_, path] : ranked) out.push_back(std::move(path));
    return out;
}

void FileTable::clearPreloaded() {
    for (auto& [_, file] : files_) {
        file.preloadedAt.reset();
        file.startedWith.clear();
    }
}

// Compares the app's report with what `resetForLaunch` assumed, and returns the files whose image
// did not take, in launch order. A report that is not an array confirms nothing, so every
// preloaded file that still has an image is dropped.
std::vector<std::string> FileTable::dropEarlyImagesNotTaken(const JSONValue& report) {
    auto took = [&](const std::string& dylib) {
        if (!report.is_array()) return false;
        for (const auto& entry : report) {
            if (!entry.is_object() || entry.value(std::string(linkwire::keyPath), JSONValue()) != dylib) continue;
            const auto ok = entry.find(std::string(linkwire::keyOk));
            const auto rebound = entry.find(std::string(linkwire::keyRebound));
            // The first entry for the library decides. It must say ok and also count at least one
            // rebound place: a library that loaded but rebound 0 changed no code in the app.
            return ok != entry.end() && *ok == true && rebound != entry.end() && rebound->is_number_integer() &&
                   rebound->get<int64_t>() > 0;
        }
        return false;
    };
    std::vector<std::string> missed;
    // `preloaded` returns a separate list, so resetting `preloadedAt` inside the loop does not
    // disturb the walk.
    for (const auto& path : preloaded()) {
        auto& file = files_.at(path);
        if (!file.launchImage || took(file.launchImage->dylib)) continue;
        // Copied before the image is reset below, as the values live inside it. Names missed
        // earlier stay, with their hash updated if they appear again.
        for (const auto& [name, hash] : file.launchImage->values) file.earlyMissed[name] = hash;
        // Undoes the live state set at launch, so the file no longer counts as injected or as
        // having its text in the app.
        file.clearLive();
        file.preloadedAt.reset();
        file.startedWith.clear();
        file.launchImage.reset();
        missed.push_back(path);
    }
    return missed;
}

// Lists the files whose text on disk still hashes to the text their image was built from. An
// unreadable file or one that is not valid UTF-8 is left out.
std::vector<std::string> FileTable::preloadedCurrent() const {
    std::vector<std::string> out;
    for (const auto& [path, file] : files_) {
        if (!file.launchImage) continue;
        const auto& image = *file.launchImage;
        // A pruned or deleted library cannot be preloaded, so its file is not current.
        if (!Files::exists(image.dylib)) continue;
        auto text = Files::read(path);
        if (text && Text::isValidUTF8(*text) && BuildSupport::textHash(*text) == image.textHash) out.push_back(path);
    }
    return out;
}

void FileTable::noteChangedSinceLaunch(const std::vector<std::string>& names) {
    changedSinceLaunch_.insert(names.begin(), names.end());
}

// Ranks by adoption number, which follows the order files were taken in, not their paths.
std::vector<std::string> FileTable::adoptedIn(const std::string& module) const {
    std::vector<std::pair<int64_t, std::string>> ranked;
    for (const auto& [path, file] : files_)
        if (file.adoptedInto == module) ranked.emplace_back(file.adoptedOrder, path);
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> out;
    for (auto& [_, path] : ranked) out.push_back(std::move(path));
    return out;
}

bool FileTable::isAdopted(const std::string& path, const std::string& module) const {
    auto known = knownFile(path);
    return known && known->adoptedInto == module;
}

std::map<std::string, std::vector<std::string>> FileTable::adopted() const {
    std::set<std::string> modules;
    for (const auto& [_, file] : files_)
        if (file.adoptedInto) modules.insert(*file.adoptedInto);
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& m : modules) out[m] = adoptedIn(m);
    return out;
}

void FileTable::adopt(const std::string& path, const std::string& module) {
    auto& file = files_[path];
    // Adopting again into the same module keeps the file's place; a change of module gives it a
    // new number, after all earlier ones.
    if (file.adoptedInto == module) return;
    file.adoptedInto = module;
    file.adoptedOrder = ++adoptions_;
}

void FileTable::unadopt(const std::string& path) {
    auto it = files_.find(path);
    if (it != files_.end()) it->second.adoptedInto.reset();
}

void FileTable::setAdopted(const std::map<std::string, std::vector<std::string>>& adopted) {
    // Clearing first makes `adopt` number each file afresh, so the given list order is kept: B
    // then A comes back as B, A. A path listed under two modules ends in the later one by name.
    for (auto& [_, file] : files_) file.adoptedInto.reset();
    for (const auto& [module, paths] : adopted)
        for (const auto& path : paths) adopt(path, module);
}

// Ends the adoption of files the build now lists itself. The early return avoids resolving every
// source path when nothing is adopted.
void FileTable::dropAdoptedListedBy(const std::vector<ModuleCompileInfo>& modules) {
    if (std::none_of(files_.begin(), files_.end(), [](const auto& f) { return f.second.adoptedInto.has_value(); }))
        return;
    std::set<std::string> listed;
    for (const auto& m : modules)
        for (const auto& f : m.sourceFiles) listed.insert(canon(f));
    // Both sides are in canonical form, so two spellings of one path still match.
    for (auto& [path, file] : files_)
        if (file.adoptedInto && listed.count(canon(path))) file.adoptedInto.reset();
}

std::map<std::string, std::set<std::string>> FileTable::liveAddedIn(const std::string& module) const {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& [path, file] : files_)
        if (file.liveModule == module && !file.liveAdded.empty()) out.emplace(path, file.liveAdded);
    return out;
}

std::map<std::string, std::map<std::string, std::set<std::string>>> FileTable::liveAddedByModule() const {
    std::map<std::string, std::map<std::string, std::set<std::string>>> out;
    for (const auto& [path, file] : files_)
        if (!file.liveAdded.empty()) out[file.liveModule].emplace(path, file.liveAdded);
    return out;
}

// Empty names clear the entry only if it belongs to this module, and never create a record.
// Otherwise the names replace the earlier ones rather than adding to them.
void FileTable::setLiveAdded(const std::string& path, const std::string& module, std::set<std::string> names) {
    if (names.empty()) {
        auto it = files_.find(path);
        if (it != files_.end() && it->second.liveModule == module) it->second.liveAdded.clear();
        return;
    }
    auto& file = files_[path];
    file.liveModule = module;
    file.liveAdded = std::move(names);
}

// The pointer leads into the file's own record, so changes through it are kept, and it must not be
// used after the overlay is dropped or `clearLiveCode` runs.
FileTable::Overlay* FileTable::overlay(const std::string& path, const std::string& module) {
    auto it = files_.find(path);
    if (it == files_.end() || !it->second.overlay || it->second.liveModule != module) return nullptr;
    return &*it->second.overlay;
}

std::map<std::string, FileTable::Overlay*> FileTable::overlaysIn(const std::string& module) {
    std::map<std::string, Overlay*> out;
    for (auto& [path, file] : files_)
        if (file.overlay && file.liveModule == module) out.emplace(path, &*file.overlay);
    return out;
}

std::map<std::string, std::map<std::string, FileTable::Overlay*>> FileTable::overlaysByModule() {
    std::map<std::string, std::map<std::string, Overlay*>> out;
    for (auto& [path, file] : files_)
        if (file.overlay) out[file.liveModule].emplace(path, &*file.overlay);
    return out;
}

bool FileTable::anyOverlay() const {
    return std::any_of(files_.begin(), files_.end(), [](const auto& f) { return f.second.overlay.has_value(); });
}

void FileTable::setOverlay(const std::string& path, const std::string& module, Overlay overlay) {
    auto& file = files_[path];
    // Names and overlay share this one module field, so setting it here also decides which module
    // the file's live names are listed under.
    file.liveModule = module;
    file.overlay = std::move(overlay);
}

void FileTable::dropOverlay(const std::string& path, const std::string& module) {
    // The lookup checks the module too, so an overlay held for another module is left alone.
    if (auto* o = overlay(path, module)) {
        (void)o;
        files_.at(path).overlay.reset();
    }
}

}  // namespace pevra
