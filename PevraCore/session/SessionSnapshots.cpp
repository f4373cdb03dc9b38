// Build-time snapshots of the Swift sources: made after every build or loaded build, kept in
// memory and in snapshots.json, taken over from the checkout where the text is the same.
#include "session/Session.h"

#include <atomic>
#include <thread>

#include "platform/Paths.h"
#include "source/SourceModel.h"
#include "support/Files.h"
#include "support/Parallel.h"
#include "support/Text.h"

namespace pevra {

namespace {

// Upper bound on the snapshots refreshSnapshots makes before it returns; the remaining files are
// left to its background part.
constexpr size_t kSyncSnapshots = 60;

// The build itself writes files in these folders, so a modification time after the build's start
// doesn't mark them as edits.
bool isBuildFolderFile(const std::string& path) {
    return Text::contains(path, "/DerivedData/") || Text::contains(path, "/Intermediates.noindex/");
}

// Zero stands for a file whose time can't be read. It is below any real build time, so callers
// must not take it for an old but present file.
double mtimeOf(const std::string& path) { return Files::modificationTime(path).value_or(0); }

/// The file's text when it reads as UTF-8.
std::optional<std::string> textOf(const std::string& path) {
    auto text = Files::read(path);
    if (!text || !Text::isValidUTF8(*text)) return std::nullopt;
    return text;
}

FileSnapshot make(const std::string& text, const std::string& path, double mtime) {
    return SourceModel(text, path).snapshot(mtime, text);
}

std::optional<FileSnapshot> fresh(const std::string& path, double mtime) {
    auto text = textOf(path);
    if (!text) return std::nullopt;
    return make(*text, path, mtime);
}

/// A stored snapshot in the current format: as it is, or made again from its text (or, without
/// one, from the file) with its own modification time.
std::optional<FileSnapshot> current(FileSnapshot&& s, const std::string& path) {
    if (s.isCurrent()) return std::move(s);
    auto text = s.source ? s.source : textOf(path);
    if (!text) return std::nullopt;
    return make(*text, path, s.mtime);
}

using SnapshotMap = std::map<std::string, FileSnapshot>;

/// snapshots.json; empty when missing, not JSON or not shaped as path -> snapshot.
SnapshotMap readSnapshots(const std::string& path) {
    auto text = Files::read(path);
    if (!text) return {};
    auto json = Json::parse(*text);
    if (!json || !json->is_object()) return {};
    // Large projects store thousands of snapshots: they are decoded in parallel.
    std::vector<std::pair<std::string, const JSONValue*>> entries;
    entries.reserve(json->size());
    // The entries point into json, which has to stay alive and unmodified until the parallel
    // decoding is over.
    for (auto it = json->begin(); it != json->end(); ++it) entries.emplace_back(it.key(), &it.value());
    // One slot per entry lets the workers write without a lock.
    std::vector<std::optional<FileSnapshot>> decoded(entries.size());
    std::atomic<bool> bad = false;
    Parallel::forEach(static_cast<int>(entries.size()), [&](int i) {
        try {
            decoded[i] = FileSnapshot::fromJSON(*entries[i].second);
        } catch (...) {
            // The exception is caught inside the worker and leaves its slot empty, so it has to be
            // noted here.
            bad = true;
        }
    });
    // One undecodable entry discards the whole store. The loop below relies on this, as it
    // dereferences every slot unchecked.
    if (bad) return {};
    SnapshotMap out;
    for (size_t i = 0; i < entries.size(); ++i) out.emplace_hint(out.end(), std::move(entries[i].first), std::move(*decoded[i]));
    return out;
}

// Replaces the store as a whole: a path absent from the map is gone from the file afterwards.
void writeSnapshots(const std::string& path, const SnapshotMap& snapshots) {
    JSONValue json = JSONValue::object();
    for (const auto& [key, s] : snapshots) json[key] = s.toJSON();
    try {
        Files::writeAtomically(path, Json::dump(json));
    } catch (...) {
        // Snapshots are made again from the sources next time.
    }
}

}  // namespace

// Works in two steps. Up to kSyncSnapshots stale files are snapshotted at once and merged into the
// current map; then a task on snapshotQueue goes through the full list, replaces the map, rewrites
// the store if it differs and reloads files whose text is not the build's. A borrowed build skips
// the first step, because its snapshots come from the checkout.
void Session::refreshSnapshots() {
    std::vector<std::string> files;
    {
        // A source listed by two modules must appear once: the parallel pass moves its stored
        // snapshot out, and a second visit would find it emptied.
        std::set<std::string> seen;
        std::lock_guard g(stateLock);
        for (const auto& m : _modules)
            for (const auto& f : m.sourceFiles)
                if (seen.insert(f).second) files.push_back(f);
        for (const auto& [path, from] : movedFrom)
            if (Files::exists(path) && seen.insert(path).second) files.push_back(path);
    }
    const bool isBorrowed = borrowed.has_value();
    const std::string storePath = stateDir_ + "/snapshots.json";
    // Without a build start this is 0, so every file with a readable time counts as saved later.
    // The first step then makes nothing, and the background part doesn't flag files that have no
    // stored snapshot as changed.
    const double buildTime = buildStarted ? secondsSince1970(*buildStarted) : 0;
    // The background part moves the stored snapshots out as it takes them (each path once).
    auto loaded = std::make_shared<SnapshotMap>(isBorrowed ? SnapshotMap{} : readSnapshots(storePath));

    auto made = std::make_shared<SnapshotMap>();
    if (!isBorrowed) {
        for (const auto& path : files) {
            // The limit counts snapshots made, not files looked at, so reusable files don't use it
            // up.
            if (made->size() >= kSyncSnapshots) break;
            if (isBuildFolderFile(path)) continue;
            double m = mtimeOf(path);
            // A file saved after the build started may no longer hold the text that was built. The
            // background part decides what to do with it.
            if (m == 0 || m > buildTime) continue;
            auto it = loaded->find(path);
            // An equal time means the stored snapshot still fits; the background part takes it
            // over, remaking it if its format is old.
            if (it != loaded->end() && it->second.mtime == m) continue;
            if (auto s = fresh(path, m)) made->emplace(path, std::move(*s));
        }
    }
    // Merged rather than swapped in, so snapshots of other paths stay available until the
    // background part replaces the map.
    if (!made->empty()) {
        std::lock_guard g(snapshotLock);
        for (const auto& [path, s] : *made) snapshots[path] = s;
        ++snapshotGeneration;
    }

    // The queued task holds the session weakly, so waiting in the queue doesn't keep it alive.
    // Once running, it holds it to the end.
    std::weak_ptr<Session> weak = weak_from_this();
    snapshotQueue->async([weak, files = std::move(files), loaded, made, buildTime, isBorrowed, storePath] {
        auto self = weak.lock();
        if (!self) return;
        const Config config = self->config();
        if (config.testSnapshotDelay > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(config.testSnapshotDelay));

        // The checkout's snapshots, under this folder's paths.
        SnapshotMap adopted;
        auto checkout = self->checkoutFolder();
        auto checkoutStates = self->checkoutStateDirs();
        if ((loaded->empty() || isBorrowed) && checkout && !checkoutStates.empty()) {
            // The trailing slash keeps a sibling folder out: with the checkout at /a/App,
            // /a/App2/x.swift doesn't match, while /a/App/Src/x.swift becomes Src/x.swift under
            // this folder's root.
            const std::string theirRoot = Paths::canonical(*checkout) + "/";
            const std::string ourRoot = Paths::canonical(config.folder);
            for (auto& [path, s] : readSnapshots(checkoutStates.front() + "/snapshots.json")) {
                // Without its text a snapshot can't be compared with the file here, so it is of no
                // use for adoption.
                if (!s.isCurrent() || !s.source) continue;
                std::string canonical = Paths::canonical(path);
                if (!Text::startsWith(canonical, theirRoot)) continue;
                adopted.emplace(ourRoot + "/" + canonical.substr(theirRoot.size()), std::move(s));
            }
        }

        // Guards results and changed. The loaded map needs no lock: its structure stays fixed and
        // each worker touches the value of its own path.
        std::mutex lock;
        SnapshotMap results;
        std::vector<std::string> changed;
        std::atomic<bool> storeChanged = false;  // something differs from snapshots.json as read
        Parallel::forEach(static_cast<int>(files.size()), [&](int index) {
            const std::string& path = files[index];
            const double m = mtimeOf(path);
            const bool buildFolder = isBuildFolderFile(path);
            std::optional<FileSnapshot> result;
            bool isChanged = false;
            // Adopted snapshots are keyed by canonical path, unlike the other maps here, which use
            // the path as the module lists it.
            auto adoptedFor = [&]() -> const FileSnapshot* {
                if (adopted.empty()) return nullptr;
                auto it = adopted.find(Paths::canonical(path));
                return it == adopted.end() ? nullptr : &it->second;
            };
            // Takes a copy, leaving the adopted entry intact, and gives it this file's path and
            // time so that a later refresh recognises it by time.
            auto retarget = [&](FileSnapshot s) {
                s.path = path;
                s.mtime = m;
                return s;
            };
            auto stored = loaded->find(path);
            if (auto it = made->find(path); it != made->end()) {
                result = it->second;
            } else if (const FileSnapshot* theirs = isBorrowed && !buildFolder ? adoptedFor() : nullptr) {
                // The borrowed build was made from the checkout's text, so its snapshot is kept
                // even where the file here differs. The difference marks the file for reloading
                // instead.
                result = retarget(*theirs);
                auto text = textOf(path);
                isChanged = text && (!theirs->source || *theirs->source != *text);
            } else if (stored != loaded->end() && stored->second.mtime == m) {
                // Remaking an old-format snapshot keeps its time, so the comparison further down
                // would not notice that the store needs writing.
                if (!stored->second.isCurrent()) storeChanged = true;
                result = current(std::move(stored->second), path);
            } else if (stored != loaded->end() && m > buildTime && !buildFolder) {
                // Saved after the build started: the stored snapshot is the build's.
                auto text = textOf(path);
                // The text is compared before the next line moves the snapshot out. With a build
                // at 100, a snapshot from 90 and a file saved at 120, the snapshot keeps 90 and
                // the file is reloaded if its text differs; a save that left the text alone causes
                // no reload.
                isChanged = !text || !stored->second.source || *stored->second.source != *text;
                result = current(std::move(stored->second), path);
            } else if (m > buildTime && !buildFolder) {
                // Saved after the build started with nothing stored: no snapshot of the build's text
                // exists, so the file is reloaded whole rather than left stale (not without a build time).
                isChanged = buildTime > 0;
            } else if (auto text = textOf(path)) {
                // The file dates from before the build or belongs to the build folder, so its
                // present text is taken as the build's. An adopted snapshot with equal text spares
                // parsing it again.
                const FileSnapshot* theirs = adoptedFor();
                if (theirs && theirs->source == *text)
                    result = retarget(*theirs);
                else
                    result = make(*text, path, m);
            }
            // The iterator is still valid here: moving the snapshot out emptied the value but left
            // the entry in the map.
            if (result && (stored == loaded->end() || result->mtime != m)) storeChanged = true;
            std::lock_guard g(lock);
            // A file without a result gets no entry, so it also drops out of the store and of the
            // session's map.
            if (result) results[path] = std::move(*result);
            if (isChanged) changed.push_back(path);
        });

        // Rewriting an unchanged store would cost more than the whole refresh of reused snapshots.
        if (!isBorrowed && (storeChanged || results.size() != loaded->size())) writeSnapshots(storePath, results);
        // Counted here because results is moved away below.
        const size_t count = results.size();
        {
            std::lock_guard g(self->snapshotLock);
            self->snapshots = std::move(results);
            ++self->snapshotGeneration;
        }

        std::string summary = "snapshotted " + std::to_string(count) + " source files";
        if (!adopted.empty())
            summary += isBorrowed ? " (the checkout's build's)" : " (the checkout's where the text is the same)";
        self->send(Event::info(summary));

        // Workers append in whatever order they finish; sorting makes the reload order repeatable.
        std::sort(changed.begin(), changed.end());
        if (isBorrowed) {
            {
                std::lock_guard g(self->snapshotLock);
                // Assigned even when nothing differs, so that differences from an earlier refresh
                // don't linger in editsSinceBuild.
                self->borrowedDiffers = std::set<std::string>(changed.begin(), changed.end());
            }
            if (!changed.empty())
                self->send(Event::info(std::to_string(changed.size()) +
                                       " file(s) here differ from the checkout's build; reloading them"));
        } else if (!changed.empty()) {
            self->send(Event::info(std::to_string(changed.size()) + " file(s) were saved while building; reloading them"));
        }
        // The new map is already in place when the reload is requested.
        if (!changed.empty()) self->reloadNow(changed);
    });
}

// The empty sync waits for a refresh queued earlier. It comes before taking snapshotLock because
// that refresh takes the lock itself, so a caller must not hold the lock, nor run on
// snapshotQueue.
std::optional<FileSnapshot> Session::snapshot(const std::string& path) {
    snapshotQueue->sync([] {});
    std::lock_guard g(snapshotLock);
    auto it = snapshots.find(path);
    if (it == snapshots.end()) return std::nullopt;
    if (it->second.isCurrent()) return it->second;
    // Remade from the stored text and not from disk, where the file may have been saved since.
    // Without stored text there is no snapshot to give.
    if (!it->second.source) return std::nullopt;
    FileSnapshot remade = make(*it->second.source, it->first, it->second.mtime);
    // Stored back, so the next request finds it current.
    it->second = remade;
    ++snapshotGeneration;
    return remade;
}

// Writes the store as if the edits made since the build were part of it: those files are
// snapshotted from their present text. The map in memory stays as it was.
void Session::keepSnapshotsForOwnBuild() {
    snapshotQueue->sync([] {});
    SnapshotMap copy;
    {
        std::lock_guard g(snapshotLock);
        copy = snapshots;
    }
    // Runs after the block above has released snapshotLock, which editsSinceBuild takes itself.
    for (const auto& path : editsSinceBuild()) {
        auto text = textOf(path);
        auto m = Files::modificationTime(path);
        // An edited file that can't be read or isn't UTF-8 keeps the snapshot it had.
        if (text && m) copy[path] = make(*text, path, *m);
    }
    writeSnapshots(stateDir_ + "/snapshots.json", copy);
}

// Lists the files whose text may differ from the build's, without duplicates: first those known to
// differ from a borrowed build, then those saved since. Differing A and B with newer B and C give
// A, B, C. Without a build start the result is empty, whatever a borrowed build recorded.
std::vector<std::string> Session::editsSinceBuild() {
    if (!buildStarted) return {};
    const double since = secondsSince1970(*buildStarted);
    std::vector<std::string> newer;
    std::set<std::string> seen;
    for (const auto& m : modules())
        for (const auto& f : m.sourceFiles) {
            if (isBuildFolderFile(f) || !seen.insert(f).second) continue;
            auto t = Files::modificationTime(f);
            // Strictly later, the same test refreshSnapshots uses; a file saved exactly at the
            // start counts as built.
            if (t && *t > since) newer.push_back(f);
        }
    std::vector<std::string> out;
    std::set<std::string> differs;
    {
        std::lock_guard g(snapshotLock);
        differs = borrowedDiffers;
    }
    for (const auto& f : differs)  // sorted already
        if (std::find(newer.begin(), newer.end(), f) == newer.end()) out.push_back(f);
    out.insert(out.end(), newer.begin(), newer.end());
    return out;
}

}  // namespace pevra
