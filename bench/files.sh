#!/usr/bin/env bash
# The file browser's index walk on a generated 100,000-file tree against find(1) with the same
# prunes and a bare readdir walk, and its search against a bare in-memory scan, in one run.
# Goals: walk <= 1.3 x find, search <= 1.5 x the bare scan.
set -euo pipefail
build=${1:-build}
exe="$build/bench/files/pevra-files-bench"
[ -x "$exe" ] || { echo "files: not built (no desktop app)"; exit 0; }
"$exe" 100000
