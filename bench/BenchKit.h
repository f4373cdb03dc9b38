#pragma once
#include <algorithm>
#include <chrono>

/// Shared helpers of the benchmark programs.
namespace pevra::bench {

/// The best wall-clock time of `rounds` runs of `f`, in milliseconds: the least disturbed run.
template <class F>
double bestMs(int rounds, F&& f) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace pevra::bench
