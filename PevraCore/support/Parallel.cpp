/*
 * Splits an index range over threads by a fixed stride; the calling thread serves as worker 0 and
 * joins the others before returning.
 */
#include "support/Parallel.h"

#include <algorithm>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pevra::Parallel {

int workerCount(int n, int cores) { return std::min(std::max(1, cores - 2), n); }

void forEach(int n, const std::function<void(int)>& body) {
    if (n < 1) return;
    int cores = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    // With n = 10 and 6 cores, w is 4, so worker 1 runs 1, 5 and 9.
    int w = workerCount(n, cores);
    auto worker = [&](int k) {
        for (int i = k; i < n; i += w) body(i);
    };
    if (w == 1) {
        worker(0);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(w - 1));
    for (int k = 1; k < w; ++k) threads.emplace_back(worker, k);
    worker(0);
    for (auto& t : threads) t.join();
}

}  // namespace pevra::Parallel
