#!/usr/bin/env bash
# Listing a task's 5,000 changed files (worker, GUI thread, published) against the bare
# "git diff --numstat" it runs, in one run. Goal: ratio <= 1.5.
set -euo pipefail
build=${1:-build}
exe="$build/bench/app_task_files/pevra-task-files-bench"
[ -x "$exe" ] || { echo "app_task_files: not built (no desktop app)"; exit 0; }
"$exe" 5000
