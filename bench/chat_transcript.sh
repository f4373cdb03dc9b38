#!/usr/bin/env bash
# Decoding a 10,000-message transcript into the chat's messages against a bare JSON parse of the
# same bytes, and opening it: path set to its end drawn in the task screen's conversation against
# the same bare parse, in one run. Goals: ratios <= 2.
set -euo pipefail
build=${1:-build}
exe="$build/bench/chat_transcript/pevra-chat-transcript-bench"
[ -x "$exe" ] || { echo "chat_transcript: not built (no desktop app)"; exit 0; }
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$exe" 10000
