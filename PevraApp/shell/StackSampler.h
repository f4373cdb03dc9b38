#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// One stack sample: return addresses, leaf first.
using StackSample = std::vector<std::uintptr_t>;

/// Samples the main thread's stack from another thread, for the main-thread watchdog.
///
/// A sample is a real-time signal to the main thread whose handler (async-signal-safe: no locks,
/// no allocation) walks the frame-pointer chain of the interrupted context, inside the thread's
/// stack bounds, into a buffer allocated once, then posts a semaphore. Frames are named only
/// later, off the sampled thread. The walk needs frame pointers in the code it passes through
/// and exported symbols (-rdynamic) for names of the program's own functions.
class StackSampler {
public:
    static constexpr size_t capacity = 256;

    /// Makes the process's sampler of the calling thread, which must be the main thread; once.
    static void installForMainThread();
    /// The main thread's sampler; nullptr before `installForMainThread`.
    static StackSampler* main();

    /// Takes one sample, waiting up to `limit` seconds for the thread to answer; nothing when it
    /// did not (a thread in uninterruptible sleep).
    std::optional<StackSample> sample(double limit = 0.25);

    /// Condenses samples into lines that say where the time went: "N/T samples in:", the frames
    /// of a sample with the most common leaf, then the program's own frames by how many samples
    /// hold them. Idle event-loop frames are left out; empty when nothing else is left.
    static std::vector<std::string> heaviest(const std::vector<StackSample>& samples, size_t limit);
    /// The same over samples already named (leaf first), for `total` samples.
    static std::vector<std::string> condense(const std::vector<std::vector<std::string>>& named, size_t total,
                                             size_t limit);
    /// A frame's name: "▸ symbol" in this program ("▸ +0xoffset" where the program does not
    /// export it), "image symbol" elsewhere, "?" outside any image. `returnAddress` names the call before the address rather than the address.
    static std::string name(std::uintptr_t address, bool returnAddress);
    /// The readable form of a symbol name, cut to 160 characters and "…".
    static std::string demangle(const std::string& symbol);
    /// Names that mark the idle event loop (matched as substrings).
    static const std::vector<std::string>& idleFrames();

private:
    StackSampler() = default;
};

}  // namespace pevra
