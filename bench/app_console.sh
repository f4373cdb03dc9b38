#!/usr/bin/env bash
# GUI-thread time of 100,000 app console lines reaching the window against appending them to a
# deque with the same trims, in the same run (goal: at most 4).
set -euo pipefail
build=${1:-build}
[ -x "$build/bench/app_console/bench_app_console" ] || { echo "app console: not built"; exit 0; }
QT_QPA_PLATFORM=offscreen "$build/bench/app_console/bench_app_console"
