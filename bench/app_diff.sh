#!/usr/bin/env bash
# A 20,000-line diff in the review's hunk area (first frame, scroll to end) against a bare list of
# 20,000 text rows, in one run (rounds taking turns, medians); git's diff and the hunk cut printed
# beside. Goals: first frame ratio <= 1.5, scroll ratio <= 2.
set -euo pipefail
build=${1:-build}
exe="$build/bench/app_diff/bench_app_diff"
[ -x "$exe" ] || { echo "app_diff: not built (no desktop app)"; exit 0; }
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$exe" "${PEVRA_BENCH_ROUNDS:-21}"
