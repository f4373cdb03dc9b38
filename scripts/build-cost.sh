#!/usr/bin/env bash
# What a cold build costs in CPU time, whatever else the machine runs: a build folder of its own
# with no compiler cache, each compile and link timed (user + system) on its own.
#   scripts/build-cost.sh [build folder (build-cost)] [jobs (4)] [extra cmake options...]
# Prints the sum of CPU seconds, the estimated wall time on 2 cores, the number of steps and the
# heaviest steps; the per-step times stay in <folder>/step-cpu.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
dir=${1:-build-cost}
jobs=${2:-4}
shift $(( $# < 2 ? $# : 2 ))
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
command -v swiftc >/dev/null 2>&1 || export PATH=/opt/swift/usr/bin:$PATH

rm -rf "$dir"
mkdir -p "$dir"
# The launcher stands where ccache would: it runs the step under time(1) and notes its output file.
cat >"$dir/step-cpu.sh" <<'INNER'
#!/usr/bin/env bash
out=""; prev=""
for a in "$@"; do [ "$prev" = -o ] && out=$a; prev=$a; done
exec /usr/bin/time -a -o "$PEVRA_STEP_LOG" -f "%U %S %e $out" "$@"
INNER
chmod +x "$dir/step-cpu.sh"
export PEVRA_STEP_LOG="$dir/step-cpu.log"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPEVRA_CCACHE="$dir/step-cpu.sh" -DCMAKE_CXX_LINKER_LAUNCHER="$dir/step-cpu.sh" "$@" >"$dir/configure.log"
: >"$PEVRA_STEP_LOG"
/usr/bin/time -o "$dir/total-cpu.txt" -f "%U %S %e" ninja -C "$dir" -j "$jobs" -k 0 -d stats >"$dir/build.log" || \
  echo "build-cost: the build failed (see $dir/build.log); the figures cover what was built" >&2
python3 - "$dir" <<'PY'
import os, sys
d = sys.argv[1]
# time(1) puts a line about a failed command before its figures.
user, sys_, wall = map(float, open(os.path.join(d, "total-cpu.txt")).read().splitlines()[-1].split()[:3])
steps = []
for line in open(os.path.join(d, "step-cpu.log")):
    p = line.split(None, 3)
    if len(p) < 3 or not p[0].replace('.', '', 1).isdigit():
        continue
    steps.append((float(p[0]) + float(p[1]), p[3].strip() if len(p) > 3 else "?"))
log = [l.split("\t") for l in open(os.path.join(d, ".ninja_log")) if not l.startswith("#")]
total = user + sys_
links = sorted((s for s in steps if not s[1].endswith(".o") and not s[1].endswith(".gch")), reverse=True)
print(f"steps (ninja): {len(log)}   timed compiles and links: {len(steps)}")
print(f"CPU: {total:.0f} s (user {user:.0f}, system {sys_:.0f})   wall at -j: {wall:.0f} s")
print(f"compiles and links: {sum(s[0] for s in steps):.0f} s, of which links {sum(s[0] for s in links):.0f} s")
print(f"estimated 2-core wall: {total / 2 / 60:.1f} min (CPU / 2)")
# GCC falls back to the headers' text where a precompiled header does not fit (see BuildSpeed.cmake).
refused = sum(l.count("not used because") for l in open(os.path.join(d, "build.log"), errors="replace"))
print(f"precompiled headers refused: {refused}")
print("heaviest steps:")
for cpu, out in sorted(steps, reverse=True)[:25]:
    print(f"  {cpu:7.1f} s  {out}")
PY
