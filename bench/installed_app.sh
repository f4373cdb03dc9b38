#!/usr/bin/env bash
# The built-against-installed app comparison against copying the whole bundle.
set -euo pipefail
build=${1:-build}
"$build/bench/installed_app/bench_installed_app" "${PEVRA_BENCH_FILES:-3000}" "${PEVRA_BENCH_ROUNDS:-3}"
