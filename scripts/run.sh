#!/usr/bin/env bash
# The main job: the sample app installed into ~/Developer/SampleTodos (an existing copy is kept),
# then `pevra run` on it in the foreground against the stand-in platform, with the Simulator window
# where a display answers. Once the session is ready, the next steps are printed. A start that fails
# on the sample's own sources waits for the next save there and starts again. Ctrl-C ends it with
# pevra's status (0).
# Called by `make run` after the build; usage: scripts/run.sh [build-folder] [pevra run options].
set -uo pipefail
build=${1:-build}
shift || true
build=$(cd "$build" && pwd) || exit 1
export PEVRA_TOOL_ROOT="$build/standin/root"

sample=$("$build/pevra-install-sample")
if [ $? -ne 0 ] || [ ! -d "$sample" ]; then
  echo "${sample:-error: the sample app could not be installed}"
  exit 1
fi

options=("$@")
see="\`(cd '$sample' && '$build/pevra' ctl screenshot)\` saves a PNG and prints JSON with its path (agents: the pevra_screenshot MCP tool)"
if [ ${#options[@]} -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # The Simulator window opens once the session is ready; a display that does not answer gets one
  # warning (from the window's own check) and the session runs without it.
  window="$build/standin/Xcode.app/Contents/Developer/Applications/Simulator.app/Contents/MacOS/Simulator"
  if "$window" --check-display 2>/dev/null; then
    options=(--full-simulator)
    see="the Simulator window shows the device; click and drag in it to touch"
  fi
fi

edit="$sample/SampleTodos/ContentView.swift"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
while :; do
  : >"$log"
  # Lines pass through as pevra writes them; the reader ignores Ctrl-C so pevra's last lines,
  # written while it stops, still come through.
  "$build/pevra" run "$sample" "${options[@]}" | {
    trap '' INT
    while IFS= read -r line; do
      printf '%s\n' "$line"
      printf '%s\n' "$line" >>"$log"
      case "$line" in
        *"  ready. edit Swift files to hot reload; ctrl-c to stop.")
          # The title as the file has it now: an earlier session may have changed it.
          title=$(sed -n 's/.*\.navigationTitle("\([^"\\]*\)").*/\1/p' "$edit" 2>/dev/null | head -n 1)
          what="its text, say"
          [ -n "$title" ] && what="the title \"$title\", say"
          printf 'next: edit %s (%s) and save; the line for the reload or rebuild follows here.\n' "$edit" "$what"
          printf 'see the app: %s.\n' "$see"
          ;;
      esac
    done
  }
  status=${PIPESTATUS[0]}
  # A start that failed on the person's sources (a build error, a file gone) waits for their next
  # save and starts again; anything else ends here with pevra's status.
  if [ "$status" -ne 1 ] || ! grep -q $'\xe2\x9c\x96' "$log" || grep -q "already has this project open" "$log"; then
    if [ "$status" -eq 0 ] && grep -q "  simulator " "$log"; then
      printf 'the simulator stays booted, so the next run starts sooner; to shut it down: PEVRA_TOOL_ROOT=%q %q simulators --shut-down-idle\n' \
        "$PEVRA_TOOL_ROOT" "$build/pevra"
    fi
    exit "$status"
  fi
  # Saves from here on count, the ones made while the line below is read too. The files' names,
  # times and sizes are compared rather than their times with a marker's: a save in the same clock
  # tick as the marker would not be newer than it.
  files_state() { find "$sample" -type f -not -path '*/.git/*' -printf '%p %T@ %s\n' | sort | cksum; }
  before=$(files_state)
  trap 'exit 0' INT
  echo "waiting for the next save in $sample to start again; ctrl-c to stop."
  until [ "$(files_state)" != "$before" ]; do
    sleep 1
  done
  trap - INT
done
