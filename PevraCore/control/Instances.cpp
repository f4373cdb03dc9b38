/*
 * Publishes running instances as JSON files named by pid, reads them back, and chooses one for a
 * working directory. An Entry travels through toJSON and write to disk, then through live, which
 * parses each file with fromJSON and tests its process, and on to pick, which ranks what it is
 * given without touching the instance files. The folder is shared state between processes, and
 * live deletes entries as well as listing them. None of write, remove and live enters queue() by
 * itself, so ordering them is up to the caller.
 */
#include "control/Instances.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "session/Session.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra::Instances {

JSONValue Entry::toJSON() const {
    JSONValue j = {{"pid", pid}, {"port", port}, {"kind", kind}, {"started", started}, {"folders", folders}};
    // Empty optional fields are left out, and fromJSON leaves a missing one empty, so both forms
    // mean the same.
    if (!token.empty()) j["token"] = token;
    if (!executable.empty()) j["executable"] = executable;
    return j;
}

std::optional<Entry> Entry::fromJSON(const JSONValue& j) {
    if (!j.is_object()) return std::nullopt;
    auto has = [&](const char* key) { return j.contains(key); };
    if (!has("pid") || !has("port") || !has("kind") || !has("started") || !has("folders")) return std::nullopt;
    const auto &pid = j["pid"], &port = j["port"], &kind = j["kind"], &started = j["started"], &folders = j["folders"];
    if (!pid.is_number_integer() || !port.is_number_integer() || !kind.is_string() || !started.is_number() ||
        !folders.is_array())
        return std::nullopt;
    Entry e;
    // Read at 64 bits so the range is checked before narrowing; otherwise 4294967338 would turn
    // into pid 42.
    int64_t rawPid = pid.get<int64_t>();
    if (rawPid < INT32_MIN || rawPid > INT32_MAX) return std::nullopt;
    e.pid = int32_t(rawPid);
    e.port = port.get<int64_t>();
    e.kind = kind.get<std::string>();
    e.started = started.get<double>();
    for (const auto& f : folders) {
        // One folder that is not a string rejects the whole entry, and live then deletes its file.
        if (!f.is_string()) return std::nullopt;
        e.folders.push_back(f.get<std::string>());
    }
    // Files of processes that predate the token still decode; a client then has nothing to send.
    if (auto t = j.find("token"); t != j.end() && t->is_string()) e.token = t->get<std::string>();
    // A wrong type here counts as absent and does not reject the entry, unlike the five required
    // keys.
    if (auto x = j.find("executable"); x != j.end() && x->is_string()) e.executable = x->get<std::string>();
    return e;
}

SerialQueue& queue() {
    static std::shared_ptr<SerialQueue> q = SerialQueue::create("pevra.instances");
    return *q;
}

std::string supportDir() { return Paths::applicationSupport(); }
std::string dir() { return supportDir() + "/instances"; }
std::string path(int32_t pid) { return dir() + "/" + std::to_string(pid) + ".json"; }

std::optional<std::string> makePrivateFolder(const std::string& folder) {
    auto refused = [&] { return "the control folder " + folder + " is not private to this user"; };
    try {
        Files::createDirectories(folder);
    } catch (...) {
        // The check below refuses a folder that is missing or not private.
    }
    // lstat looks at a link itself, not its target, so a link to a folder fails S_ISDIR. The mask
    // 07777 includes the sticky and set-id bits, so 01700 is also reset to 0700.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return refused();
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return refused();
    return std::nullopt;
}

void write(const Entry& entry) {
    // The token is in the file, so nothing is written into a folder others could read or swap.
    if (makePrivateFolder(supportDir()) || makePrivateFolder(dir())) return;
    try {
        Files::writeAtomically(path(entry.pid), Json::dump(entry.toJSON()), 0600);
    } catch (...) {
        // Unlisted, this instance is still found through its control file.
    }
}

void remove(int32_t pid) { ::unlink(path(pid).c_str()); }

bool isAliveProcess(int32_t pid, const std::string& executable) {
    return Processes::isRunning(pid, false) && SessionBasics::isPevraProcess(pid, executable);
}

std::vector<Entry> live(const Liveness& isAlive) {
    std::vector<Entry> result;
    auto names = Files::list(dir());
    if (!names) return result;
    for (const auto& name : *names) {
        if (!Text::endsWith(name, ".json")) continue;
        std::string file = dir() + "/" + name;
        // unlink, never a tree walk: a folder that happens to end in ".json" is left as it is.
        auto text = Files::read(file);
        if (!text) {
            ::unlink(file.c_str());
            continue;
        }
        auto json = Json::parse(*text);
        auto entry = json ? Entry::fromJSON(*json) : std::nullopt;
        if (!entry || !isAlive(entry->pid, entry->executable)) {
            ::unlink(file.c_str());
            continue;
        }
        result.push_back(std::move(*entry));
    }
    return result;
}

namespace {
size_t characters(const std::string& s) { return Text::graphemes(s).size(); }

// A folder at or above the cwd scores its own length, one below it the cwd's length. With cwd
// "/a/b/c", "/a/b" scores 4 and "/a/b/c/d" scores 6. The added "/" keeps "/a/b" from matching
// "/a/bc".
size_t score(const Entry& e, const std::optional<std::string>& cwd) {
    if (!cwd) return 0;
    size_t best = 0;
    for (const auto& folder : e.folders) {
        std::string f = Paths::canonical(folder);
        size_t s = 0;
        if (*cwd == f || Text::startsWith(*cwd, f + "/"))
            s = characters(f);
        else if (Text::startsWith(f, *cwd + "/"))
            s = characters(*cwd);
        best = std::max(best, s);
    }
    return best;
}
}  // namespace

std::optional<Entry> pick(const std::vector<Entry>& entries, const std::optional<std::string>& cwd) {
    if (entries.empty()) return std::nullopt;
    // A sole entry wins even when none of its folders relates to the cwd.
    if (entries.size() == 1) return entries.front();
    // Both sides are made canonical because score compares plain strings.
    std::optional<std::string> c;
    if (cwd) c = Paths::canonical(*cwd);
    size_t bestIndex = 0, bestScore = score(entries[0], c);
    for (size_t i = 1; i < entries.size(); ++i) {
        const Entry &e = entries[i], &b = entries[bestIndex];
        size_t s = score(e, c);
        bool better = s > bestScore;
        // Without a cwd every score is 0, so this decides alone: an app started at 100 beats a cli
        // started at 200. The strict comparisons keep the earlier entry on a full tie.
        if (s == bestScore) {
            bool eApp = e.kind == "app", bApp = b.kind == "app";
            better = eApp != bApp ? eApp : e.started > b.started;
        }
        if (better) bestIndex = i, bestScore = s;
    }
    return entries[bestIndex];
}

}  // namespace pevra::Instances
