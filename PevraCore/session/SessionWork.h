#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compile/DriverRecords.h"
#include "compile/DriverRun.h"
#include "session/FileState.h"
#include "session/SessionTypes.h"
#include "simulator/Flow.h"
#include "simulator/SimulatorServices.h"
#include "source/FileSnapshot.h"
#include "xcode/BuildLog.h"
#include "xcode/XcodeBuild.h"

namespace pevra {

class FileWatcher;
class Subprocess;
class PevraSimDisplay;
class PevraSimHID;
class PevraSimAccessibility;

/// The state the session's work queue keeps between steps, and the locks of what other threads
/// share. Unless a comment names a lock, a member is used on the work queue only. What the
/// session knows about each saved file is in `fileStates`.
struct SessionWork {
    using Date = SessionTypes::Date;

    /// Signalled by the runtime library's hello; the launch waits on it.
    struct Signal {
        std::mutex m;
        std::condition_variable cv;
        int count = 0;
        void signal();
        /// Takes one signal, waiting at most `seconds`.
        bool wait(double seconds);
        /// Drops every signal not yet taken, so an earlier app's hello cannot end a new wait.
        void reset();
    } connected;

    mutable std::mutex stateLock;  // _history, _consoleLines, _consoleErrors, _lastCrash
    std::vector<std::string> _consoleLines;
    std::vector<std::string> _consoleErrors;
    std::optional<std::string> _lastCrash;

    /// Guards the change counts, lastChangeDate and the queued saves; waiters wait on it.
    mutable std::mutex changeLock;
    mutable std::condition_variable changeCondition;
    int pendingChanges = 0;
    int handledChanges = 0;
    Date lastChangeDate_{};  // the distant past
    std::set<std::string> queuedChanges;
    int queuedBatches = 0;
    bool queuedForced = false;



    std::optional<std::string> reportedMissing;
    std::optional<Date> exitedAt;
    std::optional<Date> relaunchedAfterExit;
    Date launchDate = std::chrono::system_clock::now();
    /// The stop takes the watcher and the app from another thread while a start may be putting
    /// them in place: both change hands under this lock only.
    mutable std::mutex runLock;
    std::shared_ptr<FileWatcher> watcher;     // runLock
    std::shared_ptr<Subprocess> appProcess;   // runLock
    int64_t reloadCounter = 0;


    /// Set when the app, having loaded this batch's reload, no longer ran or answered.
    bool quitInReload = false;
    bool starting = false;
    bool previewInstalled = false;
    std::optional<SimulatorServices::Plan> servicesPlan;
    int launchFailures = 0;
    bool restartedForCache = false;
    Date autoRelaunchedAt{};
    std::optional<bool> returnToScreenOnce;
};

}  // namespace pevra
