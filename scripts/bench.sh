#!/usr/bin/env bash
# Runs every benchmark script in bench/ against the built tree.
set -euo pipefail
build=${1:-build}
# The benchmarks are not part of the default build.
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target benches
for b in bench/*.sh; do
  [ -e "$b" ] || continue
  echo "== $b"
  bash "$b" "$build"
done
