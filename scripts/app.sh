#!/usr/bin/env bash
# `make app`: the desktop app on the stand-in platform, set up as a person's machine has it.
#  - The stand-in Xcode and agents are found through the tool root: the stand-in root, with the
#    agents' programs installed in /usr/local/bin as their installers put them (build/standin/machine).
#    REAL_AGENTS=1 installs none there, so the person's own `claude` is found where they put it.
#  - The stand-in agents play the sample's requests (PEVRA_STANDIN_SCENARIO, unless it is set).
#  - The stand-in GitHub serves on the loopback address while the app runs, with its state in
#    ~/.local/share/pevra-standin/github, and points the app's GitHub settings at itself until it
#    ends. REAL_GITHUB=1 leaves it out, for a real GitHub account.
#  - Without a display the app runs on a virtual one; without a D-Bus session it gets one of its own
#    with a keyring, which lasts as long as the app; without a runtime folder it gets a private one.
# Everything it starts ends when the app quits; Ctrl-C quits the app as its Quit does.
# usage: scripts/app.sh [build-folder] [options for the app]
set -uo pipefail
# Job control: the app runs in a process group of its own that holds the terminal, so Ctrl-C
# reaches the app alone (which quits cleanly) and not make, this script or what it started.
set -m
build=$(cd "${1:-build}" && pwd) || exit 1
shift || true
root="$build/standin/root"
machine="$build/standin/machine"
app="$build/Pevra"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pevra-app-XXXXXX") || exit 1
started=()  # "name pid", in the order started; ended in reverse
ended=()
stop_all() {
  local i name pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    name=${started[i]%% *} pid=${started[i]##* }
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      ended+=("$name")
    fi
  done
  started=()
  rm -rf "$scratch"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP

# Waits (bounded) for a line in a file a helper writes; prints it.
first_line() {
  local file=$1 pid=$2 line
  for _ in $(seq 300); do
    line=$(head -n 1 "$file" 2>/dev/null)
    if [ -n "$line" ]; then printf '%s\n' "$line"; return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The machine: the stand-in root as it is, with the agents installed beside it.
mkdir -p "$machine/usr/local/bin" || exit 1
for entry in "$root"/* "$root"/usr/*; do
  [ "$entry" = "$root/usr" ] && continue
  ln -sfn "$entry" "$machine/${entry#"$root"/}"
done
for agent in claude codex; do
  if [ "${REAL_AGENTS:-0}" = 1 ]; then rm -f "$machine/usr/local/bin/$agent"
  else ln -sfn "$build/standin/agents/$agent" "$machine/usr/local/bin/$agent"; fi
done
export PEVRA_TOOL_ROOT="$machine"
export PEVRA_STANDIN_SCENARIO="${PEVRA_STANDIN_SCENARIO:-$build/standin/agents/sample.json}"

if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$scratch/run" && export XDG_RUNTIME_DIR="$scratch/run"
fi

notes=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # Xvfb picks a free display number and writes it once it listens.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
  pid=$!
  started+=("virtual-display $pid")
  number=$(first_line "$scratch/display" "$pid") || { echo "app: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  notes+=("app: no display; the app runs on the virtual display $DISPLAY (attach a viewer there, e.g. x11vnc -display $DISPLAY).")
  notes+=("app: to see its window:  $build/pevra ctl appshot path=/tmp/pevra-app.png   (prints JSON; open the PNG)")
elif [ -z "${PEVRA_STANDIN_BROWSER:-}" ] && opener=$(command -v xdg-open); then
  # A display of the person's own has their browser: the stand-in xdg-open hands links on to it.
  export PEVRA_STANDIN_BROWSER="$opener"
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR}/bus" ]; then
  # Secrets (the GitHub token) go to the Secret Service: a session bus and a keyring of the app's
  # own, kept in the scratch folder, so the sign-in lasts until the app quits and leaves nothing.
  dbus-daemon --session --nofork --print-address=1 >"$scratch/bus" 2>/dev/null &
  pid=$!
  started+=("session-bus $pid")
  if address=$(first_line "$scratch/bus" "$pid"); then
    export DBUS_SESSION_BUS_ADDRESS="$address"
    mkdir -p "$scratch/keyring"
    head -c 24 /dev/urandom | base64 | XDG_DATA_HOME="$scratch/keyring" \
      gnome-keyring-daemon --foreground --components=secrets --unlock >/dev/null 2>&1 &
    started+=("keyring $!")
    notes+=("app: no keyring; the app has one of its own until it quits (sign-ins kept there go with it).")
  fi
fi

if [ "${REAL_GITHUB:-0}" = 1 ]; then
  notes+=("app: REAL_GITHUB=1: no stand-in GitHub; the app talks to the GitHub its settings name (github.com).")
else
  "$build/standin/github/github-server" --state "$HOME/.local/share/pevra-standin/github" --configure \
    >"$scratch/github" &
  pid=$!
  started+=("stand-in-GitHub $pid")
  if said=$(first_line "$scratch/github" "$pid"); then
    case $said in
      *listens*) notes+=("app: ${said#github-server: } until the app quits; Settings > GitHub connects to it.") ;;
      *) notes+=("app: ${said#github-server: }") ;;  # another `make app` on this home serves it
    esac
  else
    echo "app: the stand-in GitHub did not start; pull requests are not offered" >&2
  fi
fi

printf '%s\n' "${notes[@]}"
echo "app: Ctrl-C or the app's Quit (Ctrl+Q) ends it and everything started here."
"$app" "$@"
status=$?
stop_all
[ ${#ended[@]} -gt 0 ] && echo "app: Pevra quit (status $status); ended: ${ended[*]}."
printf 'app: the simulators stay booted for the next run; to shut them down: PEVRA_TOOL_ROOT=%q %q simulators --shut-down-idle\n' \
  "$PEVRA_TOOL_ROOT" "$build/pevra"
exit "$status"
