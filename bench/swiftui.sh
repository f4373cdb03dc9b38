#!/usr/bin/env bash
# Times re-evaluating and laying out a 500-row SwiftUI list after invalidateEverything against the
# toolkit's reloadData of a table with the same 500 rows, and prints the ratio (ours / table; the
# goal is at most 2).
set -euo pipefail
build=${1:-build}
root="$(cd "$build" && pwd)/standin/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/Library/Developer/CoreSimulator/Profiles/Runtimes/iOS.simruntime/Contents/Resources/RuntimeRoot"
FONTCONFIG_FILE="$root/usr/share/fonts/fonts.conf" "$build/bench/swiftui/swiftui-bench"
