#!/usr/bin/env bash
# Request/reply round trips over the runtime link against a bare socket ping-pong.
set -euo pipefail
build=${1:-build}
"$build/bench/runtime_link/bench_runtime_link" "${PEVRA_BENCH_ROUNDTRIPS:-10000}" "${PEVRA_BENCH_ROUNDS:-3}"
