#!/usr/bin/env bash
# Times the runtime's description (goal at most 0.5) and accessibility audit (goal at most 1.5) of a
# near-800-line screen against one render of that screen by the stand-in UIKit, in the same run.
set -euo pipefail
build=${1:-build}
root="$(cd "$build" && pwd)/standin/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/Library/Developer/CoreSimulator/Profiles/Runtimes/iOS.simruntime/Contents/Resources/RuntimeRoot"
FONTCONFIG_FILE="$root/usr/share/fonts/fonts.conf" "$build/bench/inspect/bench_inspect"
