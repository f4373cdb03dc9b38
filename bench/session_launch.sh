#!/usr/bin/env bash
# The in-place update of the installed app with one of 2,000 files changed against a simctl install.
set -euo pipefail
build=${1:-build}
"$build/bench/session_launch/bench_session_launch" "${PEVRA_BENCH_FILES:-2000}" "${PEVRA_BENCH_ROUNDS:-3}"
