#!/usr/bin/env bash
# Encoding 500 task records as the tasks file (sorted keys, pretty, escaped slashes, dates since
# 2001) against a plain compact dump of the same records, in one run. Goal: ratio <= 2.
set -euo pipefail
build=${1:-build}
exe="$build/bench/app_tasks_file/pevra-tasks-file-bench"
[ -x "$exe" ] || { echo "app_tasks_file: not built (no desktop app)"; exit 0; }
"$exe" 500
