#!/usr/bin/env bash
# The peer's user id of one loopback connection, with thousands of other sockets open and with none.
set -euo pipefail
build=${1:-build}
"$build/bench/peer_credentials/bench_peer_credentials" "${PEVRA_BENCH_SOCKETS:-4000}" 200 "${PEVRA_BENCH_ROUNDS:-3}"
