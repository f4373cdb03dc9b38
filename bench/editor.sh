#!/usr/bin/env bash
# The editor's colouring against a bare scan of its rules over the same 399,999-unit file.
set -euo pipefail
build=${1:-build}
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$build/bench/editor/bench_editor" "${PEVRA_BENCH_ROUNDS:-5}"
