#!/usr/bin/env bash
# Times the stand-in UIKit drawing a controls screen at 3x against bare cairo/pango drawing the
# same text runs and boxes, and prints the ratio (ours / theirs; the goal is at most 1.5).
set -euo pipefail
build=${1:-build}
root="$(cd "$build" && pwd)/standin/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/Library/Developer/CoreSimulator/Profiles/Runtimes/iOS.simruntime/Contents/Resources/RuntimeRoot"
FONTCONFIG_FILE="$root/usr/share/fonts/fonts.conf" "$build/bench/uikit/uikit-bench"
