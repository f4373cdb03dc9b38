#!/usr/bin/env bash
# Source model building against the bare tree-sitter parse of a large generated Swift file.
set -euo pipefail
build=${1:-build}
"$build/bench/source_model/bench_source_model" "${PEVRA_BENCH_TYPES:-1500}" "${PEVRA_BENCH_ROUNDS:-5}"
