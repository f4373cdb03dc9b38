#!/usr/bin/env bash
# 2,000 "select" requests (one hop to the app's GUI thread each) against 2,000 "sessions" (none)
# on the same control server of the app model, in one run. Goal: mean ratio <= 2.
set -euo pipefail
build=${1:-build}
exe="$build/bench/app_control/pevra-app-control-bench"
[ -x "$exe" ] || { echo "app_control: not built (no desktop app)"; exit 0; }
QT_QPA_PLATFORM=offscreen "$exe" 2000
