// Build-time snapshots of the Swift sources: made after every build or loaded build, kept in
// memory and in snapshots.json, taken over from the checkout where the text is the same.
#include "livestate/SourceSnapshots.h"

#include "livestate/BuildSupport.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/Paths.h"
#include "source/SourceModel.h"
#include "support/Files.h"
#include "support/Parallel.h"
#include "support/Text.h"

namespace pevra {

namespace {

// Bounds what refresh() parses on the caller's thread. It counts snapshots made, not files looked
// at, so files skipped or already stored with the same time use up none of it.
constexpr size_t kSyncSnapshots = 60;

// Such files are not treated as edits by the user: refresh() leaves them to its queue part, never
// lists them as changed, and takes their present text even when they are newer than the build's
// start.
bool isBuildFolderFile(const std::string& path) {
    return Text::contains(path, "/DerivedData/") || Text::contains(path, "/Intermediates.noindex/");
}

// Zero stands for a file whose time cannot be read. It is never later than a build time, so such a
// file is not taken for a fresh save.
double mtimeOf(const std::string& path) { return Files::modificationTime(path).value_or(0); }

/// The file's text when it reads as UTF-8.
std::optional<std::string> textOf(const std::string& path) {
    auto text = Files::read(path);
    if (!text || !Text::isValidUTF8(*text)) return std::nullopt;
    return text;
}

// The time is the caller's choice and need not be the file's present one: a snapshot made again
// from its kept text keeps the time it had.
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
    // The kept text comes first because the file may have been saved since the build, and a
    // snapshot has to describe what was built.
    auto text = s.source ? s.source : textOf(path);
    if (!text) return std::nullopt;
    return make(*text, path, s.mtime);
}

using SnapshotMap = std::map<std::string, FileSnapshot>;

/// Reads snapshots.json straight into snapshots, without building the whole JSON tree first: the
/// store of a large project holds every file's text, and reading it is most of a refresh that
/// reuses it. Accepts exactly what FileSnapshot::fromJSON accepts.
class StoreReader : public nlohmann::json_sax<JSONValue> {
public:
    SnapshotMap snapshots;

    bool null() override { return scalar(Kind::null); }
    bool boolean(bool) override { return scalar(Kind::other); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v), true); }
    // Above the signed 64-bit maximum a number no longer counts as integral, which matters for
    // "version" alone; "mtime" takes any number.
    bool number_unsigned(number_unsigned_t v) override {
        return number(static_cast<double>(v), v <= static_cast<number_unsigned_t>(std::numeric_limits<long long>::max()));
    }
    bool number_float(number_float_t v, const string_t&) override {
        // A float with a whole value, such as 2.0, still counts as integral. The bound lies just
        // under 2^63, about 9.22e18.
        return number(v, std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18);
    }
    bool string(string_t& v) override {
        if (skip_) return true;
        // In a map each string is the value of the key seen last, so a repeated key keeps its last
        // value.
        if (level_ == Level::map) {
            (*map_)[mapKey_] = std::move(v);
            return true;
        }
        if (level_ == Level::list) {
            current_.ownInits.push_back(std::move(v));
            return true;
        }
        if (level_ != Level::field) return false;
        if (field_ == "path") {
            current_.path = std::move(v);
            seen_ |= kPath;
        } else if (field_ == "source") {
            current_.source = std::move(v);
        } else if (isKnown(field_)) {
            // A known field holding the wrong type ends the parse, and with it the whole store is
            // refused; an unknown field may hold a string or anything else.
            return false;
        }
        return true;
    }
    bool binary(binary_t&) override { return scalar(Kind::other); }

    bool start_object(std::size_t) override {
        // Inside a skipped value only the nesting depth is followed. For an unknown field holding
        // [[1],{}] the depth runs 1, 2, 1, 2, 1, 0, and at 0 the reader is back among the fields
        // of the same entry.
        if (skip_) return ++skip_, true;
        switch (level_) {
            case Level::top: level_ = Level::entries; return true;
            case Level::entry:
                // The previous entry was moved into the map, so both the snapshot and the set of
                // seen fields start anew here; otherwise an optional field left out could show its
                // neighbour's value.
                current_ = FileSnapshot{};
                seen_ = 0;
                level_ = Level::field;
                return true;
            case Level::field:
                if (field_ == "decls" || field_ == "defaults" || field_ == "typeInheritance") {
                    map_ = field_ == "decls" ? &current_.decls
                           : field_ == "defaults" ? &current_.defaults
                                                  : &current_.typeInheritance;
                    // When the same field comes twice in an entry, the later object replaces the
                    // earlier one instead of merging with it.
                    map_->clear();
                    if (field_ == "decls") seen_ |= kDecls;
                    level_ = Level::map;
                    return true;
                }
                if (isKnown(field_)) return false;
                skip_ = 1;
                return true;
            default: return false;
        }
    }
    bool key(string_t& k) override {
        if (skip_) return true;
        switch (level_) {
            // After a path key only an object is accepted: at Level::entry every scalar and array
            // callback returns false.
            case Level::entries: entryKey_ = std::move(k); level_ = Level::entry; return true;
            case Level::field: field_ = std::move(k); return true;
            case Level::map: mapKey_ = std::move(k); return true;
            default: return false;
        }
    }
    bool end_object() override {
        if (skip_) return --skip_, true;
        switch (level_) {
            case Level::map: level_ = Level::field; return true;
            case Level::field:
                // An entry must have had "path", "mtime" and "decls", giving 1 | 2 | 4 = 7. The
                // other known fields may be absent and keep the defaults of FileSnapshot. One
                // incomplete entry refuses the whole store.
                if (seen_ != (kPath | kMtime | kDecls)) return false;
                snapshots.insert_or_assign(std::move(entryKey_), std::move(current_));
                level_ = Level::entries;
                return true;
            case Level::entries: level_ = Level::done; return true;
            default: return false;
        }
    }
    bool start_array(std::size_t) override {
        if (skip_) return ++skip_, true;
        if (level_ != Level::field) return false;
        if (field_ == "ownInits") {
            current_.ownInits.clear();
            level_ = Level::list;
            return true;
        }
        if (isKnown(field_)) return false;
        skip_ = 1;
        return true;
    }
    bool end_array() override {
        if (skip_) return --skip_, true;
        if (level_ != Level::list) return false;
        level_ = Level::field;
        return true;
    }
    // Returning false makes sax_parse() fail, and readSnapshots() then drops the entries gathered
    // so far, so a damaged store is never used in part.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The place in the document. For {"a": {"path": "a", "mtime": 5, "decls": {"f": "x"}}} the
    // level goes top, entries, entry (after key "a"), field, map (inside "decls"), field, entries,
    // done. A list stands for "ownInits" and likewise returns to field. A callback that does not
    // fit the level returns false, which stops the parser.
    enum class Level { top, entries, entry, field, map, list, done };
    enum class Kind { null, other };
    static constexpr int kPath = 1, kMtime = 2, kDecls = 4;

    static bool isKnown(const std::string& f) {
        // Every field the reader handles has to be listed here. One left out would be skipped
        // quietly when its value has the wrong type, instead of refusing the store.
        return f == "version" || f == "path" || f == "mtime" || f == "decls" || f == "defaults" ||
               f == "typeInheritance" || f == "ownInits" || f == "source";
    }
    bool scalar(Kind) {
        if (skip_) return true;
        return level_ == Level::field && !isKnown(field_);  // unknown fields may hold anything
    }
    bool number(double v, bool integral) {
        if (skip_) return true;
        if (level_ != Level::field) return false;
        if (field_ == "mtime") {
            current_.mtime = v;
            seen_ |= kMtime;
            return true;
        }
        if (field_ == "version") {
            if (!integral) return false;
            current_.version = static_cast<int>(v);
            return true;
        }
        return !isKnown(field_);
    }

    Level level_ = Level::top;
    // Depth inside the value of an unknown field; 0 means that nothing is being skipped. Every
    // callback looks at it before the level, which stays at field meanwhile.
    int skip_ = 0;
    int seen_ = 0;
    std::string entryKey_, field_, mapKey_;
    // Points into current_ at the map being filled. It is set on entering Level::map and used only
    // there.
    std::map<std::string, std::string>* map_ = nullptr;
    FileSnapshot current_;
};

/// snapshots.json; empty when missing, not JSON or not shaped as path -> snapshot.
using SharedSnapshots = std::shared_ptr<const SnapshotMap>;

/// The last store read, kept while its file stays the same (a write replaces the file, so a new
/// store is another inode): a refresh that reuses every snapshot then skips parsing the store.
struct StoreCache {
    // Guards all the fields below. They are compared and replaced together, since the snapshots
    // belong only to the file that the other fields describe.
    std::mutex lock;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    int64_t mtimeNs = -1;
    SharedSnapshots snapshots;
};

// One cache serves the whole process and holds a single store, so reading a checkout's store
// displaces the folder's own. Maps already handed out live on through their shared pointers.
StoreCache& storeCache() {
    static StoreCache cache;
    return cache;
}

SharedSnapshots readSnapshots(const std::string& path) {
    // Failures return this shared empty map and never a null pointer, so callers may dereference
    // the result without asking.
    static const SharedSnapshots none = std::make_shared<const SnapshotMap>();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return none;
    struct stat st {};
    // The facts come from the descriptor that is read, so the cache cannot pair one file's facts
    // with another's text.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return none;
    }
    // Whole nanoseconds tell apart two writes within the same second: 5 s and 7 ns becomes
    // 5000000007.
    const int64_t mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    auto& cache = storeCache();
    {
        std::lock_guard g(cache.lock);
        if (cache.snapshots && cache.path == path && cache.device == st.st_dev && cache.inode == st.st_ino &&
            cache.size == st.st_size && cache.mtimeNs == mtimeNs) {
            ::close(fd);
            return cache.snapshots;
        }
    }
    std::string text;
    text.resize(size_t(st.st_size));
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it goes on from where it got to; a call
    // interrupted by a signal is simply repeated.
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    // The file ended or failed before the size reported by fstat, so the text is incomplete and
    // not worth parsing.
    if (got != text.size()) return none;
    StoreReader reader;
    if (!JSONValue::sax_parse(text, &reader)) return none;
    auto read = std::make_shared<const SnapshotMap>(std::move(reader.snapshots));
    // The lock is not held while reading and parsing. Two threads may therefore parse the same
    // store at once; the later one fills the cache and both results stay valid. Failed reads are
    // not cached, so the next call tries again.
    std::lock_guard g(cache.lock);
    cache.path = path;
    cache.device = st.st_dev;
    cache.inode = st.st_ino;
    cache.size = st.st_size;
    cache.mtimeNs = mtimeNs;
    cache.snapshots = read;
    return read;
}

// Writes the path -> snapshot object that StoreReader takes in. Turning the tree into text happens
// inside the try as well, so a failure there is ignored just like a failed write.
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

SourceSnapshots::SourceSnapshots(SessionValues& values, std::function<void(std::vector<std::string>)> reloadSaved)
    : values_(values), reloadSaved_(std::move(reloadSaved)) {}

// Works in two steps. The caller's thread parses a limited number of files and adds them to the
// table; the queue then settles every file, replaces the table whole, and reports and reloads what
// was saved since the build. The call returns before the second step, and wait() is how others
// wait for it. A borrowed build skips the first step and neither reads nor writes this folder's
// own store.
void SourceSnapshots::refresh(std::vector<std::string> files, bool isBorrowed, std::optional<Date> buildStarted,
                              bool builtNow) {
    const std::string storePath = values_.stateDir() + "/snapshots.json";
    // Without a build time every existing file counts as later than the build. The first step then
    // makes nothing, and a file with no stored snapshot is not reloaded, as nothing shows that it
    // changed.
    const double buildTime = buildStarted ? BuildSupport::secondsSince1970(*buildStarted) : 0;
    // Shared with the store cache: the background part copies what it takes.
    SharedSnapshots loaded = isBorrowed ? std::make_shared<const SnapshotMap>() : readSnapshots(storePath);

    auto made = std::make_shared<SnapshotMap>();
    if (!isBorrowed) {
        for (const auto& path : files) {
            if (made->size() >= kSyncSnapshots) break;
            if (isBuildFolderFile(path)) continue;
            double m = mtimeOf(path);
            // A file saved after the build started no longer holds the text that was built, so a
            // snapshot of it now would hide the edit.
            if (m == 0 || m > buildTime) continue;
            auto it = loaded->find(path);
            // The stored snapshot still fits; the queue step takes it over without parsing the
            // file.
            if (it != loaded->end() && it->second.mtime == m) continue;
            if (auto s = fresh(path, m)) made->emplace(path, std::move(*s));
        }
    }
    if (!made->empty()) {
        std::lock_guard g(lock_);
        // These are added to the present table and not put in its place, so the other files keep
        // their earlier snapshots until the queue step is done.
        for (const auto& [path, s] : *made) table_[path] = s;
        ++generation_;
    }

    std::weak_ptr<const void> owner = values_.owner;
    queue_->async([this, owner, files = std::move(files), loaded, made, buildTime, isBorrowed, storePath, builtNow] {
        // Holding the owner until the block ends keeps `this` and `values_` usable throughout; if
        // it is already gone, nothing is touched.
        auto alive = owner.lock();
        if (!alive) return;
        const auto config = values_.config();
        if (config.testSnapshotDelay > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(config.testSnapshotDelay));

        // The checkout's snapshots, under this folder's paths.
        SnapshotMap adopted;
        auto checkout = values_.checkoutFolder();
        auto checkoutStates = values_.checkoutStateDirs();
        // The checkout is consulted only when this folder has no snapshots of its own to go by, or
        // when the running build is the checkout's.
        if ((loaded->empty() || isBorrowed) && checkout && !checkoutStates.empty())
            adopted = checkoutSnapshots(*checkout, checkoutStates.front(), config.folder);

        std::mutex lock;
        SnapshotMap results;
        std::vector<std::string> changed;
        std::atomic<bool> storeChanged = false;  // something differs from snapshots.json as read
        // Files are handled in parallel. The maps read here (loaded, made, adopted) no longer
        // change, while results and changed are written only under the local lock at the end of
        // each turn.
        Parallel::forEach(static_cast<int>(files.size()), [&](int index) {
            const std::string& path = files[index];
            const double m = mtimeOf(path);
            const bool buildFolder = isBuildFolderFile(path);
            std::optional<FileSnapshot> result;
            bool isChanged = false;
            auto adoptedFor = [&]() -> const FileSnapshot* {
                if (adopted.empty()) return nullptr;
                // The adopted snapshots are keyed by canonical path, while the build may name the
                // same file through a symbolic link.
                auto it = adopted.find(Paths::canonical(path));
                return it == adopted.end() ? nullptr : &it->second;
            };
            // Keeps the parsed content and text of the other checkout's snapshot but gives it this
            // file's path and time.
            auto retarget = [&](FileSnapshot s) {
                s.path = path;
                s.mtime = m;
                return s;
            };
            auto stored = loaded->find(path);
            if (auto it = made->find(path); it != made->end()) {
                result = it->second;
                // Made from the file just now: the store still holds the earlier build's text,
                // which a task borrowing this build would compare with.
                storeChanged = true;
            } else if (const FileSnapshot* theirs = isBorrowed && !buildFolder ? adoptedFor() : nullptr) {
                // The checkout's snapshot is used even where the text here differs, because the
                // borrowed app was built from the checkout's text. The difference only puts the
                // file on the list to reload.
                result = retarget(*theirs);
                auto text = textOf(path);
                isChanged = text && (!theirs->source || *theirs->source != *text);
            } else if (stored != loaded->end() && stored->second.mtime == m) {
                // The snapshot is about to be made again in the current format, so the store needs
                // writing even though the source did not change.
                if (!stored->second.isCurrent()) storeChanged = true;
                result = current(FileSnapshot(stored->second), path);
            } else if (stored != loaded->end() && m > buildTime && !buildFolder) {
                // Saved after the build started: the stored snapshot is the build's.
                auto text = textOf(path);
                // With a build started at 100, a stored time of 90 and a file time of 120, the
                // snapshot of time 90 stays and the file is reloaded only if its text differs. A
                // save that changed nothing reloads nothing; a file that can't be read counts as
                // changed.
                isChanged = !text || !stored->second.source || *stored->second.source != *text;
                result = current(FileSnapshot(stored->second), path);
            } else if (m > buildTime && !buildFolder) {
                // Saved after the build started with nothing stored: no snapshot of the build's text
                // exists, so the file is reloaded whole rather than left stale (not without a build time).
                isChanged = buildTime > 0;
            } else if (auto text = textOf(path)) {
                const FileSnapshot* theirs = adoptedFor();
                // The same text gives the same declarations, so the checkout's snapshot saves
                // parsing the file again.
                if (theirs && theirs->source == *text)
                    result = retarget(*theirs);
                else
                    result = make(*text, path, m);
            }
            // Comparing the number of entries alone would miss one file added and another removed.
            // The added one is noticed here; a removal on its own shows in the count below.
            if (result && (stored == loaded->end() || result->mtime != m)) storeChanged = true;
            std::lock_guard g(lock);
            if (result) results[path] = std::move(*result);
            if (isChanged) changed.push_back(path);
        });

        // Rewriting an unchanged store would cost more than the whole refresh of reused snapshots.
        if (!isBorrowed && (storeChanged || results.size() != loaded->size())) writeSnapshots(storePath, results);
        const size_t count = results.size();
        {
            std::lock_guard g(lock_);
            // Replacing the table whole also drops files that are no longer part of the build. The
            // new generation tells caches built from the old table that they are stale.
            table_ = std::move(results);
            ++generation_;
        }

        std::string summary = "snapshotted " + std::to_string(count) + " source files";
        if (!adopted.empty())
            summary += isBorrowed ? " (the checkout's build's)" : " (the checkout's where the text is the same)";
        values_.send(SessionTypes::Event::info(summary));

        // The parallel turns add files in whatever order they finish; sorting makes the order of
        // reloading the same each time.
        std::sort(changed.begin(), changed.end());
        if (isBorrowed) {
            // Set even when nothing differs, so that the list of an earlier borrowed build does
            // not linger.
            setBorrowedDiffers(std::set<std::string>(changed.begin(), changed.end()));
            if (!changed.empty())
                values_.send(SessionTypes::Event::info(std::to_string(changed.size()) +
                                       " file(s) here differ from the checkout's build; reloading them"));
        } else if (!changed.empty()) {
            values_.send(SessionTypes::Event::info(std::to_string(changed.size()) +
                                   (builtNow ? " file(s) were saved while building; reloading them"
                                             : " file(s) were saved after the build; reloading them")));
        }
        // Comes after the new table is in place and outside the lock, so the reload compares the
        // saved files with the build's snapshots and may read the table itself.
        if (!changed.empty()) reloadSaved_(changed);
    });
}

SourceSnapshots::Table SourceSnapshots::checkoutSnapshots(const std::string& checkoutFolder,
                                                          const std::string& checkoutStateDir, const std::string& folder) {
    Table adopted;
    // The closing slash keeps a sibling folder from matching. With the checkout /p/App and the
    // worktree /w/App, /p/App/A.swift loses the 7 characters of "/p/App/" and becomes
    // /w/App/A.swift, while /p/AppOld/A.swift is passed over.
    const std::string theirRoot = Paths::canonical(checkoutFolder) + "/";
    const std::string ourRoot = Paths::canonical(folder);
    for (const auto& [path, s] : *readSnapshots(checkoutStateDir + "/snapshots.json")) {
        // Without its text a snapshot can't be compared with the file here, and one in an older
        // format is not converted for borrowing.
        if (!s.isCurrent() || !s.source) continue;
        std::string canonical = Paths::canonical(path);
        if (!Text::startsWith(canonical, theirRoot)) continue;
        adopted.emplace(ourRoot + "/" + canonical.substr(theirRoot.size()), s);
    }
    return adopted;
}

std::optional<FileSnapshot> SourceSnapshots::snapshot(const std::string& path) {
    // Has to come before taking the lock: the refresh being waited for needs lock_ to store its
    // table, so waiting with it held would never end.
    wait();
    std::lock_guard g(lock_);
    auto it = table_.find(path);
    if (it == table_.end()) return std::nullopt;
    if (it->second.isCurrent()) return it->second;
    // The file on disk is no substitute, as it may have been edited since the build; the caller
    // gets nothing instead.
    if (!it->second.source) return std::nullopt;
    FileSnapshot remade = make(*it->second.source, it->first, it->second.mtime);
    // Stored back so that the conversion happens once per file.
    it->second = remade;
    ++generation_;
    return remade;
}

void SourceSnapshots::writeWithEdits(const std::vector<std::string>& edits) {
    wait();
    // Works on a copy, so parsing the edits neither holds the lock nor alters the table in memory.
    SnapshotMap copy = table();
    for (const auto& path : edits) {
        auto text = textOf(path);
        auto m = Files::modificationTime(path);
        // An edit whose text or time can't be read keeps the snapshot it had, if there was one.
        if (text && m) copy[path] = make(*text, path, *m);
    }
    writeSnapshots(values_.stateDir() + "/snapshots.json", copy);
}

// The queue runs its blocks in order, so an empty one run synchronously returns only after the
// refreshes queued before it have finished.
void SourceSnapshots::wait() const { queue_->sync([] {}); }

SourceSnapshots::Table SourceSnapshots::table() const {
    std::lock_guard g(lock_);
    return table_;
}

int64_t SourceSnapshots::generation() const {
    std::lock_guard g(lock_);
    return generation_;
}

void SourceSnapshots::read(const std::function<void(const Table&, int64_t)>& read) const {
    std::lock_guard g(lock_);
    // Table and generation belong together because both are read under one lock. The callback must
    // not call another member that takes lock_, which is not recursive, nor keep the reference
    // after it returns.
    read(table_, generation_);
}

// Unlike snapshot(), this does not wait for a refresh in progress, so it may answer from the table
// as it was before.
std::optional<std::string> SourceSnapshots::sourceOf(const std::string& path) const {
    std::lock_guard g(lock_);
    auto it = table_.find(path);
    if (it == table_.end()) return std::nullopt;
    return it->second.source;
}

void SourceSnapshots::put(const std::string& path, FileSnapshot snapshot) {
    std::lock_guard g(lock_);
    table_[path] = std::move(snapshot);
    ++generation_;
}

void SourceSnapshots::setTable(Table table) {
    std::lock_guard g(lock_);
    table_ = std::move(table);
    ++generation_;
}

std::set<std::string> SourceSnapshots::borrowedDiffers() const {
    std::lock_guard g(lock_);
    return borrowedDiffers_;
}

// The generation stays as it is, since it tracks changes of the table alone.
void SourceSnapshots::setBorrowedDiffers(std::set<std::string> files) {
    std::lock_guard g(lock_);
    borrowedDiffers_ = std::move(files);
}

}  // namespace pevra
