#!/usr/bin/env bash
# The app-icon search of a generated 20,000-entry project tree against a bare walk of it.
set -euo pipefail
build=${1:-build}
"$build/bench/app_icon/bench_app_icon" "${PEVRA_BENCH_ENTRIES:-20000}" "${PEVRA_BENCH_ROUNDS:-7}"
