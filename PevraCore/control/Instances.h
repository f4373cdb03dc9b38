#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Json.h"
#include "support/SerialQueue.h"

/// The live-instance files: every process that serves sessions publishes one small JSON file
/// ("<pid>.json" in "~/Library/Application Support/Pevra/instances") with its control port, its
/// token and the project folders it has open. Clients list the live ones and pick the process that
/// serves their working directory.
namespace pevra::Instances {

/// One process's file.
struct Entry {
    int32_t pid = 0;
    int64_t port = 0;
    /// "app" for the desktop app, "cli" for the command-line tool's run mode.
    std::string kind;
    /// When its control server started, seconds since 1970.
    double started = 0;
    /// The folder of each session open in that process, in the registry's order.
    std::vector<std::string> folders;
    /// The control token every request to that process must carry; empty when the file has none.
    std::string token;
    /// That process's executable, by which a reused pid is told from it; empty when not recorded.
    std::string executable;

    JSONValue toJSON() const;
    /// Nothing unless the five keys pid, port, kind, started and folders are there with their types.
    static std::optional<Entry> fromJSON(const JSONValue& json);
    bool operator==(const Entry&) const = default;
};

/// "pevra.instances": every write and removal of this process goes through it, so a removal
/// always follows the writes queued before it.
SerialQueue& queue();

/// The Application Support folder of Pevra and the instances folder inside it.
std::string supportDir();
std::string dir();
std::string path(int32_t pid);

/// Creates the folder (0700) when missing and tightens it to 0700. Gives the error sentence
/// "the control folder <path> is not private to this user" when it is a link, not a folder or
/// owned by someone else, and nothing when the folder is ours and private.
std::optional<std::string> makePrivateFolder(const std::string& folder);

/// Writes the entry's file atomically (0600) into a private folder; never fails to its caller.
void write(const Entry& entry);
/// Deletes that process's file; never fails to its caller.
void remove(int32_t pid);

/// Whether the process of a file is alive: its pid and the executable the file records (empty
/// when none).
using Liveness = std::function<bool(int32_t pid, const std::string& executable)>;

/// The default liveness test: signal 0 reaches the process and it is one of Pevra's (running the
/// recorded executable when there is one).
bool isAliveProcess(int32_t pid, const std::string& executable = {});

/// The entries of live processes in listing order, deleting every "*.json" file that cannot be
/// read, decoded, or whose process fails `isAlive`. Other names are left alone.
std::vector<Entry> live(const Liveness& isAlive = [](int32_t pid, const std::string& exe) { return isAliveProcess(pid, exe); });

/// The entry whose folders best match `cwd`: the deepest folder holding the cwd, or the cwd
/// holding a folder; ties go to "app" entries, then to the later start, then to the earlier
/// entry. Nothing only for an empty list.
std::optional<Entry> pick(const std::vector<Entry>& entries, const std::optional<std::string>& cwd);

}  // namespace pevra::Instances
