#!/usr/bin/env bash
# Times injecting an image of 2,000 Swift functions into a running app (every function replaced)
# against a bare dlopen of the same image, in the same app, and prints the ratio (goal: at most 2).
set -euo pipefail
build=${1:-build}
runtime=$(realpath "$build/dist/libPevraRuntime.so")
swiftc=${SWIFTC:-/opt/swift/usr/bin/swiftc}
if [ -n "${PEVRA_BENCH_KEEP:-}" ]; then  # a folder to look at afterwards
  work=$PEVRA_BENCH_KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
with open(f"{work}/Functions.swift", "w") as f:
    f.write("public final class Box { public var n = 0; public init() {} }\n")
    for i in range(2000):
        f.write(f"public func f{i}(_ b: Box) -> Int {{ b.n += {i}; return b.n }}\n")
with open(f"{work}/main.swift", "w") as f:
    f.write('''import Glibc
typealias Inject = @convention(c) (UnsafePointer<CChar>?, UnsafePointer<CChar>?, UnsafePointer<CChar>?, UnsafePointer<CChar>?) -> UnsafeMutablePointer<CChar>?
let args = CommandLine.arguments
_ = f0(Box())
// Only the load and the injection are timed: the lookup and the check of the answer are not.
let f = unsafeBitCast(dlsym(dlopen(nil, RTLD_NOW), "pevra_injectImageHidden"), to: Inject.self)
// An app runs a while before its first edit: the runtime's background reading of its images is done
// by then (bounded here, so a stuck reader shows as a slow injection, not a hang).
typealias Ready = @convention(c) () -> Bool
let ready = unsafeBitCast(dlsym(dlopen(nil, RTLD_NOW), "pevra_replacementIndexComplete"), to: Ready.self)
for _ in 0..<2000 where !ready() { usleep(1000) }
var start = timespec(), end = timespec()
var answer: UnsafeMutablePointer<CChar>? = nil
var loaded: UnsafeMutableRawPointer? = nil
clock_gettime(CLOCK_MONOTONIC, &start)
if args[1] == "inject" {
    answer = f(args[2], "[]", "[]", "[]")
} else {
    loaded = dlopen(args[2], RTLD_NOW | RTLD_LOCAL)
}
clock_gettime(CLOCK_MONOTONIC, &end)
if args[1] == "inject" && !String(cString: answer!).contains("\\"ok\\":true") { print(String(cString: answer!)); exit(1) }
if args[1] != "inject" && loaded == nil { exit(1) }
print(Double(end.tv_sec - start.tv_sec) + Double(end.tv_nsec - start.tv_nsec) / 1e9)
''')
PY
flags=(-Onone -Xfrontend -enable-implicit-dynamic -Xfrontend -enable-private-imports
       -Xfrontend -enable-dynamic-replacement-chaining
       -Xfrontend -disable-previous-implementation-calls-in-dynamic-replacements)
(cd "$work" && "$swiftc" -module-name Bench "${flags[@]}" Functions.swift main.swift -o app -Xlinker --export-dynamic)
(cd "$work" && "$swiftc" -module-name Bench -parse-as-library "${flags[@]}" Functions.swift -emit-library \
  -o PevraInjectBench.so -Xlinker --unresolved-symbols=ignore-all)

# Ours and the bare dlopen take turns, each in a fresh app with a fresh copy of the image, so a slow
# spell of the machine falls on both alike. The ratio is best against best (each side's own floor);
# the medians are printed beside it to show how steady the rounds were.
rounds=${PEVRA_BENCH_ROUNDS:-9}
ours=() theirs=()
for i in $(seq "$rounds"); do
  for mode in inject dlopen; do
    cp "$work/PevraInjectBench.so" "$work/PevraInject$i-$mode.so"
    t=$(LD_PRELOAD="$runtime" "$work/app" "$mode" "$work/PevraInject$i-$mode.so")
    if [ "$mode" = inject ]; then ours+=("$t"); else theirs+=("$t"); fi
  done
done
python3 - "${ours[*]}" "${theirs[*]}" <<'PY'
import statistics, sys
ours, theirs = ([float(t) for t in arg.split()] for arg in sys.argv[1:3])
print(f"injection of 2000 functions ({len(ours)} rounds, alternated): "
      f"pevra best {min(ours):.6f}s median {statistics.median(ours):.6f}s, "
      f"bare dlopen best {min(theirs):.6f}s median {statistics.median(theirs):.6f}s, "
      f"ratio {min(ours) / min(theirs):.2f} (best/best; goal <= 2)")
PY
