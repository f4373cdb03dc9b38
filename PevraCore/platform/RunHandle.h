#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pevra {

class Subprocess;

/// A cancellation handle shared by an operation and every child it starts: cancel() ends them all
/// (SIGTERM, then SIGKILL 2 s later for those still there). Once cancelled, every child attached
/// afterwards is ended the same way as soon as it has started, until reset().
class RunHandle {
public:
    RunHandle() = default;
    static std::shared_ptr<RunHandle> make() { return std::make_shared<RunHandle>(); }

    void attach(const std::shared_ptr<Subprocess>& child);
    void detach(const Subprocess* child);
    void cancel();
    void reset();
    bool cancelled() const { return cancelled_.load(); }
    size_t attachedCount() const;

private:
    mutable std::mutex lock_;
    std::map<const Subprocess*, std::shared_ptr<Subprocess>> processes_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace pevra
