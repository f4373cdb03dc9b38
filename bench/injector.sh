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

best() {  # best of 5 in-process timings, each in a fresh app
  local b=""
  for i in 1 2 3 4 5; do
    cp "$work/PevraInjectBench.so" "$work/PevraInject$i-$1.so"
    t=$(LD_PRELOAD="$runtime" "$work/app" "$1" "$work/PevraInject$i-$1.so")
    b=$(python3 -c "print(min(float('$t'), float('${b:-$t}')))")
  done
  echo "$b"
}
ours=$(best inject)
theirs=$(best dlopen)
echo "injection of 2000 functions: pevra ${ours}s, bare dlopen ${theirs}s, ratio $(python3 -c "print(f'{$ours/$theirs:.2f}')") (goal <= 2)"
