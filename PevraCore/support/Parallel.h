#pragma once
#include <functional>

namespace pevra::Parallel {

/// Calls body(0) .. body(n-1), each exactly once, on max(1, cores - 2) workers (at most n).
/// Worker k takes k, k+w, k+2w, ...; blocks until all are done.
void forEach(int n, const std::function<void(int)>& body);
/// The worker count forEach uses for `n` items on `cores` active cores.
int workerCount(int n, int cores);

}  // namespace pevra::Parallel
