#!/usr/bin/env bash
# Planning one edit of a 5,000-line Swift file against the bare tree-sitter parse of it.
set -euo pipefail
build=${1:-build}
"$build/bench/edit_planner/bench_edit_planner" "${PEVRA_BENCH_LINES:-5000}" "${PEVRA_BENCH_ROUNDS:-5}"
