#!/usr/bin/env bash
# The engine's own time per hot reload (watcher batch to the inject command, less compile and link)
# against the same frontend and link commands run bare, on the UIKit fixture.
set -euo pipefail
build=${1:-build}
"$build/bench/reload/bench_reload" "${PEVRA_BENCH_SAVES:-8}"
