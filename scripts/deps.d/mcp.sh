#!/usr/bin/env bash
# A private virtual environment with the Python MCP client (and jsonschema) that the command-line
# tool's tests use as a real MCP client. Installed from pinned, hashed requirements; outside git.
set -euo pipefail
root=${PEVRA_ROOT:?}
here=$(cd "$(dirname "$0")" && pwd)
lock=$here/mcp.lock
venv=$root/.cache/deps/mcp-venv
stamp=$venv/.lock-sha256
want=$(sha256sum "$lock" | cut -d' ' -f1)

if [ -x "$venv/bin/python" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
if ! python3 -c 'import venv, ensurepip' >/dev/null 2>&1; then
  echo "install-deps: python3-venv is missing; install it to set up the MCP client used by the tests." >&2
  exit 1
fi
echo "install-deps: setting up the Python MCP client in $venv"
# The stamp is written last, so an interrupted set-up is redone from scratch.
rm -rf "$venv"
python3 -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check \
  --require-hashes --no-deps --only-binary :all: -r "$lock"
echo "$want" > "$stamp"
