#!/usr/bin/env bash
# Control server round trips against a raw loopback echo under the same load; the program prints
# both means and p99s and the ratio (ours / echo; the goal is at most 1.5 with every client held),
# as medians of short alternating rounds (clients, requests per client and round, rounds).
set -euo pipefail
build=${1:-build}
"$build/bench/control/pevra-control-bench" 100 40 15
