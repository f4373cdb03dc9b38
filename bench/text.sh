#!/usr/bin/env bash
# Times fuzzy ranking against `fzy -e` and markdown block parsing against `cmark` on the same
# generated input, and prints the time ratios (ours / theirs; below 1 means faster).
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$(dirname "$0")/text_inputs.py" "$work"

pair() {  # best wall-clock seconds of two commands over 7 rounds, run in turn so both see the same load
  python3 - "$@" <<'PY'
import subprocess, sys, time
best = [None, None]
for _ in range(7):
    for i, cmd in enumerate(sys.argv[1:3]):
        t = time.perf_counter()
        subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL)
        d = time.perf_counter() - t
        best[i] = d if best[i] is None else min(best[i], d)
print(f"{best[0]:.4f} {best[1]:.4f}")
PY
}

read -r ours theirs < <(pair "$build/bench/text/pevra-fuzzy-bench view < $work/paths.txt" "fzy -e view < $work/paths.txt")
echo "fuzzy ranking, 100000 paths: pevra ${ours}s, fzy -e ${theirs}s, ratio $(python3 -c "print(f'{$ours/$theirs:.2f}')")"
read -r ours theirs < <(pair "$build/bench/text/pevra-markdown-bench $work/doc.md" "cmark $work/doc.md")
echo "markdown blocks, 20 MB: pevra ${ours}s, cmark ${theirs}s, ratio $(python3 -c "print(f'{$ours/$theirs:.2f}')")"
