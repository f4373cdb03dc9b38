#pragma once
#include "platform/Processes.h"
#include "support/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

/// The long-lived processes this process started (agents, the language server, the app's console,
/// the person's app on the simulator), kept in a file of its own while they run, so that the next
/// Pevra ends them when this one was killed before it could: "<pid>.json" in
/// "~/Library/Application Support/Pevra/processes", with this process's own identity beside them.
/// Each process is kept with its identity (Processes::identity), and only a process that still has
/// it is ever signalled: a pid the system has given to another program since is left alone.
namespace pevra::ProcessLedger {

struct Entry {
    int32_t pid = 0;
    Processes::Identity identity;
    /// It leads a process group of its own, which is ended with it (an agent's tools).
    bool group = false;

    JSONValue toJSON() const;
    static std::optional<Entry> fromJSON(const JSONValue& json);
    bool operator==(const Entry&) const = default;
};

/// One process's ledger as it is stored.
struct Ledger {
    Entry owner;
    std::vector<Entry> processes;

    JSONValue toJSON() const;
    static std::optional<Ledger> fromJSON(const JSONValue& json);
};

std::string folder();

/// Records a running process while it runs; nothing when it has already ended. Never fails to its
/// caller: unrecorded, the process is only not ended after a kill.
void add(pid_t pid, bool group = false);
/// Forgets the process (it ended). The ledger file goes once nothing is left in it.
void remove(pid_t pid);

/// Ends what processes that are gone left running: every ledger whose owner no longer runs (or
/// whose pid now names another process) is claimed, each of its processes that still has its
/// recorded identity gets SIGTERM (its group too when it leads one), SIGKILL after `grace` seconds
/// when it is still there, and the ledger is removed. The ledgers of running processes, this one's
/// included, are left alone. Blocking; gives the processes it signalled.
std::vector<Entry> endLeftovers(double grace = 3);

}  // namespace pevra::ProcessLedger
