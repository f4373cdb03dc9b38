#!/usr/bin/env bash
# 5,000 mixed messages in a task's conversation (folded and unfolded), first frame and scroll to
# end, against a bare list of 5,000 text rows in one run. Goal: ratios <= 2.
set -euo pipefail
build=${1:-build}
exe="$build/bench/app_transcript/bench_app_transcript"
[ -x "$exe" ] || { echo "app_transcript: not built (no desktop app)"; exit 0; }
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$exe" "${PEVRA_BENCH_ROUNDS:-41}"
