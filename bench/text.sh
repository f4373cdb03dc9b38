#!/usr/bin/env bash
# Times fuzzy ranking against `fzy -e` and markdown block parsing against `cmark` on the same
# generated input, and prints the time ratios (ours / theirs; below 1 means faster).
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$(dirname "$0")/text_inputs.py" "$work"

best() {  # best of 3 wall-clock seconds of a command
  python3 - "$@" <<'PY'
import subprocess, sys, time
cmd = sys.argv[1]
best = None
for _ in range(3):
    t = time.perf_counter()
    subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL)
    d = time.perf_counter() - t
    best = d if best is None else min(best, d)
print(f"{best:.4f}")
PY
}

ours=$(best "$build/bench/text/pevra-fuzzy-bench view < $work/paths.txt")
theirs=$(best "fzy -e view < $work/paths.txt")
echo "fuzzy ranking, 100000 paths: pevra ${ours}s, fzy -e ${theirs}s, ratio $(python3 -c "print(f'{$ours/$theirs:.2f}')")"
ours=$(best "$build/bench/text/pevra-markdown-bench $work/doc.md")
theirs=$(best "cmark $work/doc.md")
echo "markdown blocks, 20 MB: pevra ${ours}s, cmark ${theirs}s, ratio $(python3 -c "print(f'{$ours/$theirs:.2f}')")"
