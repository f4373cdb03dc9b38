#!/usr/bin/env bash
# Times a cold `pevra mcp` answering initialize and tools/list, whole process, against the Python
# SDK's minimal stdio server doing the same, median of 20 runs each; prints the ratio
# (ours / theirs; the goal is 0.2 or less).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
python=$here/../.cache/deps/mcp-venv/bin/python
if [ ! -x "$python" ]; then
  echo "mcp: the Python MCP client is not set up (make deps); skipped"
  exit 0
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
ours=$(HOME=$home "$python" "$here/mcp/cold_start.py" 20 -- "$build/pevra" mcp)
theirs=$(HOME=$home "$python" "$here/mcp/cold_start.py" 20 -- "$python" "$here/mcp/minimal_server.py")
echo "cold MCP server, initialize + tools/list, median of 20: pevra ${ours}s, SDK minimal server ${theirs}s, ratio $(python3 -c "r = $ours/$theirs; print(f'{r:.2f}' if r >= 0.1 else f'{r:.2g}')") (goal <= 0.2)"
