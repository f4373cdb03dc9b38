#!/usr/bin/env bash
# The app's launch to its first frame against a bare Qt Quick window (under Xvfb without a display).
set -euo pipefail
build=${1:-build}
bench="$build/bench/app_launch/bench_app_launch"
if [ -n "${DISPLAY:-}" ]; then
  exec "$bench" "${PEVRA_BENCH_ROUNDS:-7}"
fi
QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1600x1000x24" "$bench" "${PEVRA_BENCH_ROUNDS:-7}"
