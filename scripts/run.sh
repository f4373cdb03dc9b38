#!/usr/bin/env bash
# The main job, as far as the engine goes today: the pevra program against the stand-in platform,
# reading the bundled sample app's sources with the Swift source model.
set -euo pipefail
build=${1:-build}
export PEVRA_TOOL_ROOT="$PWD/$build/standin/root"
"$build/pevra" --version
for file in Examples/SampleTodos/SampleTodos/ContentView.swift Examples/SampleTodos/SampleTodos/TodoItem.swift; do
  echo "== $file"
  "$build/pevra" syntax "$file"
done
"$build/pevra" || true
