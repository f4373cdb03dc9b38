#!/usr/bin/env bash
# Build currency against a bare walk with stat, and a snapshot refresh that reuses every stored
# snapshot against one that parses every file, on a generated project.
set -euo pipefail
build=${1:-build}
"$build/bench/session_build/bench_session_build" "${PEVRA_BENCH_SOURCES:-5000}" "${PEVRA_BENCH_RESOURCES:-1000}" "${PEVRA_BENCH_ROUNDS:-3}"
