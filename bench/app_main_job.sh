#!/usr/bin/env bash
# The app's save to new pixels in its simulator screen against the engine's (bench_main_job) in the
# same run, and its idle CPU (under Xvfb without a display). Goals: at most 1.1x; under 2%.
set -euo pipefail
build=${1:-build}
bench="$build/bench/app_main_job/bench_app_main_job"
if [ -n "${DISPLAY:-}" ]; then
  exec "$bench" "${PEVRA_BENCH_SAVES:-8}"
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$bench" "${PEVRA_BENCH_SAVES:-8}"
