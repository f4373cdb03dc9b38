#!/usr/bin/env bash
# Opens the desktop app; without a display it runs under a virtual one and says how to see it.
set -euo pipefail
build=${1:-build}
export PEVRA_TOOL_ROOT="$PWD/$build/standin/root"
app="$build/Pevra"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi

# Xvfb picks a free display number and writes it to the pipe once it listens.
exec {fd}< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo "pid $!")
xvfb_pid= number=
for _ in 1 2; do
  read -r -t 30 -u "$fd" line || { echo "app: Xvfb did not start" >&2; exit 1; }
  case $line in pid\ *) xvfb_pid=${line#pid } ;; *) number=$line ;; esac
done
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=":$number"
cat <<MSG
app: no display; the app runs on the virtual display $DISPLAY (attach a viewer there, e.g. x11vnc -display $DISPLAY).
app: to see its window:  $build/pevra ctl appshot path=/tmp/pevra-app.png   (prints JSON; open the PNG)
app: Ctrl-C or the app's Quit (Ctrl+Q) ends it.
MSG
"$app"
