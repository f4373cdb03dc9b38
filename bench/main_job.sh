#!/usr/bin/env bash
# Save to new pixels for body edits of the sample app's ContentView, against the bare compile and
# link of the same replacement source with the engine's commands, in the same run. Goal: at most 1.05x.
set -euo pipefail
build=${1:-build}
"$build/bench/main_job/bench_main_job" "${PEVRA_BENCH_SAVES:-8}"
