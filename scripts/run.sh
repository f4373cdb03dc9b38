#!/usr/bin/env bash
# The main job: the pevra program against the stand-in platform.
set -euo pipefail
build=${1:-build}
export PEVRA_TOOL_ROOT="$PWD/$build/standin/root"
"$build/pevra" --version
"$build/pevra" || true
