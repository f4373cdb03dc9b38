#!/usr/bin/env bash
# Request/reply round trips over the runtime link against a bare socket ping-pong, in alternating
# rounds (round trips per round, rounds).
set -euo pipefail
build=${1:-build}
"$build/bench/runtime_link/bench_runtime_link" "${PEVRA_BENCH_ROUNDTRIPS:-500}" "${PEVRA_BENCH_ROUNDS:-21}"
