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
#include "livestate/FileState.h"
#include "livestate/SessionTypes.h"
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

    std::optional<std::string> reportedMissing;
    /// The stop takes the watcher from another thread while a start may be putting it in place:
    /// it changes hands under this lock only.
    mutable std::mutex runLock;
    std::shared_ptr<FileWatcher> watcher;     // runLock
    int64_t reloadCounter = 0;


    bool starting = false;
    std::optional<bool> returnToScreenOnce;
};

}  // namespace pevra
