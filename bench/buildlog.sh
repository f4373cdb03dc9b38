#!/usr/bin/env bash
# Reading a 100 MB generated build log (every step kind) against a bare memchr line scan of it.
set -euo pipefail
build=${1:-build}
"$build/bench/buildlog/bench_buildlog" tests/fixtures/buildlogs/app-debug.log "${PEVRA_BENCH_MB:-100}" "${PEVRA_BENCH_ROUNDS:-3}"
