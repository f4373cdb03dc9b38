#!/usr/bin/env bash
# Decoding a 10,000-message transcript into the chat's messages against a bare JSON parse of the
# same bytes, in one run. Goal: ratio <= 2.
set -euo pipefail
build=${1:-build}
exe="$build/bench/chat_transcript/pevra-chat-transcript-bench"
[ -x "$exe" ] || { echo "chat_transcript: not built (no desktop app)"; exit 0; }
"$exe" 10000
