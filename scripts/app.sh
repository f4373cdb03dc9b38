#!/usr/bin/env bash
# Opens the desktop app; without a display it runs under Xvfb (nothing is seen, but it runs).
set -euo pipefail
build=${1:-build}
export PEVRA_TOOL_ROOT="$PWD/$build/standin/root"
app="$build/Pevra"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi
echo "app: no display; running under Xvfb"
exec xvfb-run -a -s "-screen 0 1280x800x24" "$app"
