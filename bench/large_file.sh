#!/usr/bin/env bash
# The longest piece of GUI-thread work while the real file viewer opens and scrolls a 2 MB Swift
# file (read-only: past the editor's limits), and opens, scrolls and types in a file at the
# editor's limit, against the longest piece while the same window idles. Goal: under 50 ms.
set -euo pipefail
build=${1:-build}
exe="$build/bench/large_file/pevra-large-file-bench"
[ -x "$exe" ] || { echo "large_file: not built (no desktop app)"; exit 0; }
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$exe"
