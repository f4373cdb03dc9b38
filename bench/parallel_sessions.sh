#!/usr/bin/env bash
# N live sessions of the sample app in one process (N = 1, 2, 4, 8), each on its own copy and clone
# device: start to ready, then save to new pixels with the others idle and with all saving at once,
# as ratios against one session in the same run. Goals at N = 8: 1.2x one at a time, 2.5x together.
set -euo pipefail
build=${1:-build}
"$build/bench/parallel_sessions/bench_parallel_sessions" "${PEVRA_BENCH_SESSIONS:-8}" "${PEVRA_BENCH_SAVES:-4}"
