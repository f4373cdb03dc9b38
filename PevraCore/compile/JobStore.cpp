/*
 * Keeps driver job listings and command templates in JSON files, each mirrored in memory as a
 * store, with one mutex over them all. `open` reads a file once, and later calls work on the
 * memory copy of the store that `select` picks for their `near` path. A change rewrites that
 * store's whole file. Records made under a different toolchain stamp are not loaded, and entries
 * whose module map file has vanished are dropped when looked up.
 */
#include "compile/JobStore.h"

#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <fmt/format.h>
#include <mutex>
#include <set>

namespace pevra::JobStore {
namespace {

struct Store {
    std::string path;
    Contents contents;
};

struct State {
    std::mutex lock;
    std::vector<Store> stores;  // in order of opening; the last one is the default
};

State& state() {
    static State s;
    return s;
}

std::string folderOf(const std::string& file) { return Files::deletingLastComponent(file); }

// Caller holds the lock.
Store* select(State& s, const std::string& near) {
    // The pointer leads into the `stores` vector, so it is valid only while the lock is held.
    if (s.stores.empty()) return nullptr;
    // The deepest folder containing `near` wins: with stores in `/w` and `/w/a`, `/w/a/x` selects
    // the second. The added slash keeps `/w/ab` from matching `/w/a`.
    if (!near.empty()) {
        Store* best = nullptr;
        for (auto& store : s.stores) {
            const std::string folder = folderOf(store.path);
            if (near == folder || near == store.path || Text::startsWith(near, folder + "/"))
                if (!best || folder.size() > folderOf(best->path).size()) best = &store;
        }
        if (best) return best;
    }
    // A path outside the stores' folders, or no path, gets the store opened last.
    return &s.stores.back();
}

// Caller holds the lock; a failed write leaves the last good file.
void save(const Store& store) {
    try {
        Files::writeAtomically(store.path, Json::dump(store.contents.toJSON()));
    } catch (...) {
        // The jobs stay in memory and are written with the next change.
    }
}

// Whole numbers get a decimal part, so 5 becomes `5.0`; the letter n in the search leaves `inf`
// and `nan` alone. Stamps are compared as text, so changing this format makes existing files count
// as foreign.
std::string shortestDecimal(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

JSONValue Contents::toJSON() const {
    // Both tables are written even when empty, because `fromJSON` refuses a document that lacks
    // one.
    JSONValue j = {{"toolchain", toolchain}, {"jobs", JSONValue::object()}, {"templates", JSONValue::object()}};
    for (const auto& [k, v] : jobs) j["jobs"][k] = v.toJSON();
    for (const auto& [k, v] : templates) j["templates"][k] = v.toJSON();
    return j;
}

// Decoding is all or nothing: a single entry that cannot be read rejects the whole document, and
// `open` then starts with empty tables.
std::optional<Contents> Contents::fromJSON(const JSONValue& json) {
    if (!json.is_object()) return std::nullopt;
    auto t = json.find("toolchain");
    auto jobs = json.find("jobs");
    auto templates = json.find("templates");
    if (t == json.end() || !t->is_string() || jobs == json.end() || !jobs->is_object() || templates == json.end() ||
        !templates->is_object())
        return std::nullopt;
    Contents c;
    c.toolchain = t->get<std::string>();
    for (const auto& [k, v] : jobs->items()) {
        auto entry = FileInjection::ModuleJobs::fromJSON(v);
        if (!entry) return std::nullopt;
        c.jobs.emplace(k, std::move(*entry));
    }
    for (const auto& [k, v] : templates->items()) {
        auto entry = DirectJobs::Template::fromJSON(v);
        if (!entry) return std::nullopt;
        c.templates.emplace(k, std::move(*entry));
    }
    return c;
}

void open(const std::string& path) {
    // The stamp is worked out before the lock is taken, so other users of the stores do not wait
    // for it.
    const std::string stamp = toolchainStamp();
    Contents loaded;
    loaded.toolchain = stamp;
    auto& s = state();
    std::lock_guard lock(s.lock);
    // If the file is missing, unparsable or from another toolchain, `loaded` keeps its empty
    // tables and the current stamp. The file itself stays untouched until the first save.
    if (auto text = Files::read(path))
        if (auto json = Json::parse(*text))
            if (auto decoded = Contents::fromJSON(*json); decoded && decoded->toolchain == stamp) loaded = std::move(*decoded);
    // Opening a path again replaces its memory copy and moves it to the end, which makes it the
    // default store.
    std::erase_if(s.stores, [&](const Store& st) { return st.path == path; });
    s.stores.push_back({path, std::move(loaded)});
}

// Only the memory copy is dropped; the file stays. An empty path closes all stores.
void close(const std::string& path) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    if (path.empty())
        s.stores.clear();
    else
        std::erase_if(s.stores, [&](const Store& st) { return st.path == path; });
}

std::optional<std::string> path(const std::string& near) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    Store* store = select(s, near);
    if (!store) return std::nullopt;
    return store->path;
}

// The store is matched by its exact path, not by nearness. Entries are only ever erased here, so
// an unchanged total means that nothing has to be written.
void keep(const std::string& path, const std::vector<std::string>& jobKeys, const std::vector<std::string>& templateKeys) {
    std::set<std::string> keepJobs(jobKeys.begin(), jobKeys.end()), keepTemplates(templateKeys.begin(), templateKeys.end());
    auto& s = state();
    std::lock_guard lock(s.lock);
    for (auto& store : s.stores) {
        if (store.path != path) continue;
        size_t before = store.contents.jobs.size() + store.contents.templates.size();
        std::erase_if(store.contents.jobs, [&](const auto& e) { return !keepJobs.count(e.first); });
        std::erase_if(store.contents.templates, [&](const auto& e) { return !keepTemplates.count(e.first); });
        if (store.contents.jobs.size() + store.contents.templates.size() != before) save(store);
    }
}

namespace {

// A lookup in the selected store; an entry naming a missing module map is dropped and the store saved.
template <typename Value>
std::optional<Value> lookup(const std::string& near, std::map<std::string, Value> Contents::*table, const std::string& key,
                            std::vector<std::string> Value::*arguments) {
    // The member pointers let one function serve both tables: `table` picks the map, and
    // `arguments` the words checked for a missing file.
    auto& s = state();
    std::lock_guard lock(s.lock);
    Store* store = select(s, near);
    if (!store) return std::nullopt;
    auto& entries = store->contents.*table;
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    if (readsMissingFile(it->second.*arguments)) {
        entries.erase(it);
        save(*store);
        return std::nullopt;
    }
    return it->second;
}

// A change of the selected store, saved at once.
void change(const std::string& near, const std::function<void(Contents&)>& edit) {
    // `edit` runs with the lock held, and the mutex is not recursive, so it must not call back
    // into the store's functions. With no store open, the change is silently dropped.
    auto& s = state();
    std::lock_guard lock(s.lock);
    if (Store* store = select(s, near)) {
        edit(store->contents);
        save(*store);
    }
}

}  // namespace

std::optional<DirectJobs::Template> templateFor(const std::string& key, const std::string& near) {
    return lookup(near, &Contents::templates, key, &DirectJobs::Template::frontend);
}

std::optional<FileInjection::ModuleJobs> jobs(const std::string& key, const std::string& near) {
    return lookup(near, &Contents::jobs, key, &FileInjection::ModuleJobs::job);
}

void setTemplate(const DirectJobs::Template& value, const std::string& key, const std::string& near) {
    change(near, [&](Contents& c) { c.templates[key] = value; });
}

void removeTemplate(const std::string& key, const std::string& near) {
    change(near, [&](Contents& c) { c.templates.erase(key); });
}

void setJobs(const FileInjection::ModuleJobs& value, const std::string& key, const std::string& near) {
    change(near, [&](Contents& c) { c.jobs[key] = value; });
}

void removeJobs(const std::string& key, const std::string& near) {
    change(near, [&](Contents& c) { c.jobs.erase(key); });
}

// Gives a copy; with no store open it is empty, its toolchain stamp included.
Contents contents(const std::string& near) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    Store* store = select(s, near);
    return store ? store->contents : Contents{};
}

// A chosen developer folder goes before the active Xcode, which is asked only when there is none.
// The compiler's modification time follows the path, so replacing the compiler in place changes
// the stamp as well. If the file's time cannot be read, the stamp ends in `@0.0`.
std::string toolchainStamp(const Xcodes::ActivePath& activeXcode) {
    std::string developer;
    if (auto chosen = Shell::developerDir()) {
        developer = *chosen;
    } else if (activeXcode) {
        if (auto xcode = activeXcode()) developer = *xcode + "/Contents/Developer";
    }
    auto time = Files::modificationTime(developer + "/Toolchains/XcodeDefault.xctoolchain/usr/bin/swift-frontend");
    return developer + "@" + shortestDecimal(time.value_or(0.0));
}

// Checks just the explicit module map, without which the recorded command could not run again. An
// option at the very end, with no value after it, is ignored.
bool readsMissingFile(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-explicit-swift-module-map-file" && !Files::exists(arguments[i + 1])) return true;
    return false;
}

}  // namespace pevra::JobStore
