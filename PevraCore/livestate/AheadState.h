#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "livestate/RebuildSupport.h"

namespace pevra {

/// What compile-ahead knows, shared by its pass's own thread and the work queue: the module files
/// as they were before the first pass since the last rebuild, each module's last compile ahead,
/// and whether a pass runs or another was asked for. `lock` guards all of it.
class AheadState {
public:
    using AheadRecord = RebuildSupport::AheadRecord;

    mutable std::mutex lock;
    std::map<std::string, std::string> before;  // lock
    std::map<std::string, AheadRecord> done;    // lock

    /// The module file before the first pass since the last rebuild; nothing when none.
    std::optional<std::string> interfaceBefore(const std::string& module) const {
        std::lock_guard g(lock);
        auto it = before.find(module);
        if (it == before.end()) return std::nullopt;
        return it->second;
    }
    /// Starts a pass; false when one runs, which is then asked for another.
    bool startPass() {
        std::lock_guard g(lock);
        if (running_) {
            again_ = true;
            return false;
        }
        running_ = true;
        return true;
    }
    /// Ends a pass; true when another was asked for meanwhile.
    bool endPass() {
        std::lock_guard g(lock);
        bool again = again_;
        again_ = false;
        running_ = false;
        return again;
    }
    /// A rebuild took the changes in: nothing compiled ahead stands for it any more.
    void forget() {
        std::lock_guard g(lock);
        before.clear();
        done.clear();
    }

private:
    bool running_ = false;  // lock
    bool again_ = false;    // lock
};

}  // namespace pevra
