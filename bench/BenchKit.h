#pragma once
#include <algorithm>
#include <chrono>
#include <ctime>

#include <sched.h>
#include <utility>
#include <vector>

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

/// CPU time so far on `clock` (CLOCK_THREAD_CPUTIME_ID, CLOCK_PROCESS_CPUTIME_ID), in milliseconds.
inline double cpuNowMs(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

/// The best CPU time on `clock` over `rounds` runs of `f`, in milliseconds.
template <class F>
double bestOnClockMs(clockid_t clock, int rounds, F&& f) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        double start = cpuNowMs(clock);
        f();
        best = std::min(best, cpuNowMs(clock) - start);
    }
    return best;
}

/// The best CPU time of this thread over `rounds` runs of `f`, in milliseconds: for single-threaded
/// work on a loaded machine, where wall-clock time mostly measures the other programs.
template <class F>
double bestCpuMs(int rounds, F&& f) {
    return bestOnClockMs(CLOCK_THREAD_CPUTIME_ID, rounds, std::forward<F>(f));
}

/// The best CPU time of the whole process (every thread) over `rounds` runs of `f`, in
/// milliseconds: for work that a helper thread shares (QML's type loader) on a loaded machine.
template <class F>
double bestProcessCpuMs(int rounds, F&& f) {
    return bestOnClockMs(CLOCK_PROCESS_CPUTIME_ID, rounds, std::forward<F>(f));
}

/// CPU time so far, in milliseconds, of this thread or of the whole process.
inline double threadCpuNowMs() { return cpuNowMs(CLOCK_THREAD_CPUTIME_ID); }
inline double processCpuNowMs() { return cpuNowMs(CLOCK_PROCESS_CPUTIME_ID); }

/// The least and the middle of a set of timings.
struct Spread {
    double min = 0, median = 0;
};
inline Spread spread(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2};
}

/// The processors this process may run on, in order (as `taskset` left them).
inline std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

/// Keeps the calling thread (and the threads it starts from now on) on `cpu`. Both sides of a
/// round-trip figure pin their two peers the same way: whether a wake crosses processors decides a
/// round trip's cost more than either side's work.
inline void pinThisThread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

/// The two processors a round-trip figure puts its client and its server on: the first two this
/// process may use (one when it has only one).
struct PeerCpus {
    int client = 0, server = 0;
};
inline PeerCpus peerCpus() {
    auto cpus = allowedCpus();
    if (cpus.empty()) return {};
    return {cpus.front(), cpus.size() > 1 ? cpus[1] : cpus.front()};
}

}  // namespace pevra::bench
