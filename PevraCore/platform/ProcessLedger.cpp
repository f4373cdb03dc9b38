#include "platform/ProcessLedger.h"

#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pevra::ProcessLedger {

namespace {

/// The folder, made private to this user; nothing when it is a link, not a folder, another
/// user's, or cannot be made. Its files tell a later Pevra what to end: nobody else may write them.
std::optional<std::string> privateFolder(bool create) {
    const std::string dir = folder();
    if (!create && !Files::isDirectory(dir)) return std::nullopt;
    try {
        Files::createDirectories(dir);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

std::optional<Entry> entryOf(pid_t pid, bool group) {
    auto id = Processes::identity(pid);
    if (!id) return std::nullopt;
    return Entry{static_cast<int32_t>(pid), *id, group};
}

/// Whether the process the entry names is still that process.
bool stillThere(const Entry& e) {
    auto now = Processes::identity(e.pid);
    return now && *now == e.identity;
}

// This process's ledger: the entries and the file they were first written to (a test may move
// the home folder meanwhile; the entries stay with the file that holds them).
std::mutex lock;
std::vector<Entry> entries;
std::string writtenTo;

void writeLocked() {
    std::erase_if(entries, [](const Entry& e) { return !stillThere(e); });
    if (entries.empty()) {
        if (!writtenTo.empty()) ::unlink(writtenTo.c_str());
        writtenTo.clear();
        return;
    }
    if (writtenTo.empty()) {
        auto dir = privateFolder(true);
        if (!dir) return;
        writtenTo = *dir + "/" + std::to_string(::getpid()) + ".json";
        // A killed Pevra that had this pid may have left its ledger under the name: kept for the sweep.
        if (Files::exists(writtenTo))
            std::rename(writtenTo.c_str(), (writtenTo.substr(0, writtenTo.size() - 5) + "-earlier.json").c_str());
    }
    auto owner = entryOf(::getpid(), false);
    if (!owner) return;
    try {
        Files::writeAtomically(writtenTo, Json::dump(Ledger{*owner, entries}.toJSON()), 0600);
    } catch (const std::exception&) {
        // Unrecorded, these processes are only not ended after a kill.
    }
}

void signal(const Entry& e, int sig) {
    // A group is signalled only while the recorded process still leads it.
    if (e.group && ::getpgid(e.pid) == e.pid) ::kill(-e.pid, sig);
    ::kill(e.pid, sig);
}

}  // namespace

JSONValue Entry::toJSON() const {
    return {{"pid", pid}, {"boot", identity.boot}, {"started", identity.started}, {"group", group}};
}

std::optional<Entry> Entry::fromJSON(const JSONValue& j) {
    if (!j.is_object()) return std::nullopt;
    auto pid = j.find("pid"), boot = j.find("boot"), started = j.find("started");
    if (pid == j.end() || !pid->is_number_integer() || boot == j.end() || !boot->is_string() || started == j.end() ||
        !started->is_number_unsigned())
        return std::nullopt;
    Entry e;
    e.pid = pid->get<int32_t>();
    e.identity = {boot->get<std::string>(), started->get<uint64_t>()};
    e.group = j.value("group", false);
    if (e.pid <= 0) return std::nullopt;  // 0 and negatives would name process groups
    return e;
}

JSONValue Ledger::toJSON() const {
    JSONValue list = JSONValue::array();
    for (const auto& e : processes) list.push_back(e.toJSON());
    return {{"owner", owner.toJSON()}, {"processes", list}};
}

std::optional<Ledger> Ledger::fromJSON(const JSONValue& j) {
    if (!j.is_object() || !j.contains("owner") || !j.contains("processes") || !j["processes"].is_array())
        return std::nullopt;
    auto owner = Entry::fromJSON(j["owner"]);
    if (!owner) return std::nullopt;
    Ledger out{*owner, {}};
    for (const auto& p : j["processes"])
        if (auto e = Entry::fromJSON(p)) out.processes.push_back(*e);
    return out;
}

std::string folder() { return Paths::applicationSupport() + "/processes"; }

void add(pid_t pid, bool group) {
    auto e = entryOf(pid, group);
    if (!e) return;
    std::lock_guard g(lock);
    std::erase_if(entries, [&](const Entry& old) { return old.pid == e->pid; });
    entries.push_back(*e);
    writeLocked();
}

void remove(pid_t pid) {
    std::lock_guard g(lock);
    auto before = entries.size();
    std::erase_if(entries, [&](const Entry& e) { return e.pid == pid; });
    if (entries.size() != before) writeLocked();
}

std::vector<Entry> endLeftovers(double grace) {
    std::vector<Entry> signalled;
    auto dir = privateFolder(false);  // none yet: nothing was ever recorded here
    if (!dir) return signalled;
    for (const auto& name : Files::list(*dir).value_or(std::vector<std::string>{})) {
        if (!Text::endsWith(name, ".json")) continue;
        const std::string path = *dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        auto ledger = Ledger::fromJSON(Json::parse(Files::read(path).value_or("")).value_or(JSONValue()));
        if (ledger && stillThere(ledger->owner)) continue;  // its owner runs: its processes are its own
        // Claimed by renaming: of two Pevras starting at once, one ends these.
        const std::string claimed = path + ".ending-" + std::to_string(::getpid());
        if (std::rename(path.c_str(), claimed.c_str()) != 0) continue;
        if (ledger)
            for (const auto& e : ledger->processes)
                if (stillThere(e)) {
                    signal(e, SIGTERM);
                    signalled.push_back(e);
                }
        ::unlink(claimed.c_str());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    auto left = [&] {
        return std::any_of(signalled.begin(), signalled.end(), [](const Entry& e) { return stillThere(e); });
    };
    while (left() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& e : signalled)
        if (stillThere(e)) signal(e, SIGKILL);
    return signalled;
}

}  // namespace pevra::ProcessLedger
