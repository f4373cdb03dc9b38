#!/usr/bin/env bash
# 1,000 pointer positions hovered over a cached list of 2,000 elements against a bare loop of the
# same rectangle tests, in the same run (goal: at most 3).
set -euo pipefail
build=${1:-build}
[ -x "$build/bench/app_pick/bench_app_pick" ] || { echo "app pick: not built"; exit 0; }
QT_QPA_PLATFORM=offscreen "$build/bench/app_pick/bench_app_pick"
