#!/usr/bin/env bash
# GUI time per burst of 500 console lines into a full console, from the append to the next frame,
# through the phone column's console pane against a bare ListView of plain rows fed the same, in
# the same run (goal: at most 2).
set -euo pipefail
build=${1:-build}
[ -x "$build/bench/console_pane/bench_console_pane" ] || { echo "console pane: not built"; exit 0; }
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$build/bench/console_pane/bench_console_pane"
