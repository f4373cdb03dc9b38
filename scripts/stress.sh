#!/usr/bin/env bash
# Runs the tests again and again on a small, loaded machine, to find tests that pass only by luck.
#   scripts/stress.sh BUILD [ROUNDS] [FILTER]
# ROUNDS (default 20) runs of ctest (FILTER: a ctest -R pattern, default every test), each pinned with
# taskset to STRESS_CORES (default "0,1") with STRESS_LOAD busy loops (default 1) beside it on the same
# cores. Prints each test that failed at least once with its count; exits 1 when any did.
set -euo pipefail
build=${1:-build}
rounds=${2:-20}
filter=${3:-}
cores=${STRESS_CORES:-0,1}
load=${STRESS_LOAD:-1}
jobs=$(taskset -c "$cores" nproc)

logs=$(mktemp -d)
spinners=()
cleanup() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT
for ((i = 0; i < load; i++)); do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  spinners+=($!)
done

args=(--test-dir "$build" -j "$jobs" --timeout 600)
[ -n "$filter" ] && args+=(-R "$filter")
start=$(date +%s)
for ((round = 1; round <= rounds; round++)); do
  log="$logs/round-$round.txt"
  if taskset -c "$cores" ctest "${args[@]}" >"$log" 2>&1; then
    echo "stress: round $round of $rounds passed ($(grep -m1 'tests passed' "$log" || true))"
  else
    echo "stress: round $round of $rounds had failures"
  fi
  # ctest lists failures as "<n> - <name> (Failed|Timeout|...)" after "The following tests FAILED:".
  sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\) (.*)$/\1/p' >>"$logs/failed.txt"
done
echo "stress: $rounds rounds on cores $cores with $load busy loop(s) beside, $(( $(date +%s) - start )) s"
if [ -s "$logs/failed.txt" ]; then
  echo "stress: tests that failed at least once (count, name):"
  sort "$logs/failed.txt" | uniq -c | sort -rn
  exit 1
fi
echo "stress: no test failed"
