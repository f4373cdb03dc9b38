#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "livestate/SessionTypes.h"

namespace pevra {

/// The timed steps of the rebuild or launch under way ("xcodebuild", "compile App", "install",
/// "launch"), in the order they ended; a rebuild's record takes them. Work queue only, but for a
/// level of compiles, whose steps are added once the level is over.
class StepLog {
public:
    using Step = SessionTypes::ReloadRecord::Step;

    const std::vector<Step>& entries() const { return steps_; }
    void add(std::string name, int64_t ms) { steps_.push_back({std::move(name), ms}); }
    void clear() { steps_.clear(); }

    /// Runs the body and adds its whole milliseconds as a step, also when it throws.
    template <class F>
    auto timed(const std::string& name, F&& body) -> decltype(body()) {
        auto start = std::chrono::steady_clock::now();
        auto note = [&] {
            add(name, int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                                  .count()));
        };
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                note();
            } else {
                auto r = body();
                note();
                return r;
            }
        } catch (...) {
            note();
            throw;
        }
    }

private:
    std::vector<Step> steps_;
};

}  // namespace pevra
