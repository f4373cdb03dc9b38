#!/usr/bin/env bash
# The start of the Python stand-ins the live tests call most (simctl, claude): processor time per
# call, median of 30, against a bare start of the same Python importing json, as each of them does.
set -euo pipefail
build=${1:-build}
exec /usr/bin/python3 -S "$(dirname "$0")/standins/calls.py" "$build" "${PEVRA_BENCH_ROUNDS:-30}"
