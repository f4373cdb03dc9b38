#!/usr/bin/env bash
# The live screen: a damage until its frame is on screen against a bare copy of the same
# framebuffer, and a still screen's CPU against the same window drawing 60 frames a second.
set -euo pipefail
build=${1:-build}
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
  "$build/bench/framebuffer/bench_framebuffer" "${PEVRA_BENCH_FRAMES:-200}" "${PEVRA_BENCH_SECONDS:-10}"
