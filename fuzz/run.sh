#!/usr/bin/env bash
# Builds the fuzzing harnesses with a clang that carries libFuzzer and runs each for a bounded time,
# seeded from tests/fixtures. An input that crashes, hangs or breaks a check is copied into
# fuzz/regressions/<reader>/, where `make test` replays it. Prints each harness's executions and
# coverage; exits non-zero when anything was found.
#   FUZZ_TIME     seconds per harness (60)
#   FUZZ_ONLY     harness names to run, blank-separated (all)
#   FUZZ_BUILD    build folder (build-fuzz)
#   FUZZ_CLANG    a clang to use (else the Swift toolchain's, else clang from PATH)
#   FUZZ_ARGS     more libFuzzer options
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
time=${FUZZ_TIME:-60}
jobs=${JOBS:-$(nproc)}

# The first clang that links a libFuzzer program.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    > "$probe/p.cpp"
cc=""
cxx=""
for candidate in ${FUZZ_CLANG:-} /opt/swift/usr/bin/clang "$(command -v clang || true)" "$(command -v clang-14 || true)"; do
    [ -n "$candidate" ] && [ -x "$candidate" ] || continue
    plus="${candidate%clang*}clang++${candidate##*clang}"  # clang-14 -> clang++-14
    [ -x "$plus" ] || continue
    if "$plus" -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
        cc=$candidate
        cxx=$plus
        break
    fi
done
if [ -z "$cc" ]; then
    echo "make fuzz: no clang with libFuzzer found (the Swift toolchain's, or Debian's clang with libclang-rt-dev)" >&2
    exit 2
fi

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEVRA_FUZZ=ON \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DPEVRA_BUILD_TESTS=OFF \
        -DPEVRA_BUILD_BENCH=OFF >/dev/null
fi
# Only the harnesses asked for, when some are named: the engine's and the app's builds with the
# sanitizers are long.
targets=(pevra_fuzzers)
if [ -n "${FUZZ_ONLY:-}" ]; then
    targets=()
    for name in $FUZZ_ONLY; do targets+=("fuzz_$name"); done
fi
cmake --build "$build" --target "${targets[@]}" -j "$jobs"

# Seeds: fixture files for each reader, and inputs made of fixtures for the two-part harnesses.
fixtures=tests/fixtures
seed() {  # seed NAME FILE...: copies files into the reader's seed folder
    local name=$1
    shift
    mkdir -p "$build/seeds/$name"
    for f in "$@"; do [ -f "$f" ] && cp "$f" "$build/seeds/$name/$(echo "$f" | tr '/' '_')"; done
    return 0
}
rm -rf "$build/seeds"
seed oldstyle_plist $(find $fixtures -name '*.pbxproj' -o -name '*.strings')
seed buildlog $fixtures/buildlogs/*
seed records $fixtures/records/*.json
seed snapshot $fixtures/records/snapshot*.json
seed reload_record $fixtures/records/reload*.json
seed job_store $fixtures/records/jobs*.json
seed sim_listing $fixtures/records/simctl*.json
seed crash_report $fixtures/records/*.ips
seed markdown $(find $fixtures -name '*.md')
seed snippet $fixtures/records/snippets.txt
seed linkify $(find $fixtures -name '*.md')
seed source_model
for dir in $fixtures/edit-plans/*/; do
    [ -f "$dir/before.swift" ] && [ -f "$dir/after.swift" ] || continue
    { cat "$dir/before.swift"; printf '\0'; cat "$dir/after.swift"; } > "$build/seeds/source_model/$(basename "$dir")"
done
seed fuzzy
for f in $fixtures/swift/*.swift; do
    { printf 'view\0'; cat "$f"; } > "$build/seeds/fuzzy/$(basename "$f")"
done
seed lsp_framing
body='{"jsonrpc":"2.0","id":1,"result":{"items":[{"label":"count"}]}}'
printf 'Content-Length: %d\r\n\r\n%s' ${#body} "$body" > "$build/seeds/lsp_framing/one"
printf 'Content-Length: %d\r\nContent-Type: application/vscode-jsonrpc\r\n\r\n%s%s' ${#body} "$body" "$body" > "$build/seeds/lsp_framing/two"
# The loopback readers: "$TOKEN" stands for the live token.
seed runtime_link
printf '{"type":"event","name":"log","text":"hi"}\n{"id":7,"ok":true}\n' > "$build/seeds/runtime_link/events"
printf '{"type":"hello","token":"$TOKEN","pid":2}\n{"type":"hello","token":"0"}\n[1]\n' > "$build/seeds/runtime_link/hellos"
seed runtime_requests
printf '{"cmd":"inspect","id":1}\n{"cmd":"tap","id":2,"x":10,"y":20}\n' > "$build/seeds/runtime_requests/commands"
printf '{"cmd":"a","spin":true}\n[1]\n\n{"cmd":"b","echo":[1,{"k":null}]}\n{"pad":"%0300d"}\n{"cmd":"c"}\n' 0 \
    > "$build/seeds/runtime_requests/mixed"
seed control
printf '{"op":"sessions","token":"$TOKEN","id":1}\n{"op":"status","token":"$TOKEN","project":"/p"}\n' > "$build/seeds/control/ops"
printf '{"op":"close"}\nnot json\n' > "$build/seeds/control/refused"
# The app's readers.
inputs=$fixtures/app-inputs
seed tasks_file $inputs/tasks.json
seed project_settings $inputs/pevra.json
seed transcript $inputs/transcript.json tests/app/chat/fixtures/*.json
seed inline_markdown $inputs/reply.md $(find $fixtures -name '*.md')
seed partial_patch $inputs/changes.diff
{ cat $inputs/changes.diff; printf '\0\125\252\377'; } > "$build/seeds/partial_patch/ticked"
seed chat_events
{ printf '\0'; cat $inputs/claude-stream.jsonl; } > "$build/seeds/chat_events/claude"
{ printf '\2'; cat $inputs/claude-stream.jsonl; } > "$build/seeds/chat_events/claude-fast"
{ printf '\1'; cat $inputs/codex-stream.jsonl; } > "$build/seeds/chat_events/codex"
seed mcp
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}' \
    '{"jsonrpc":"2.0","method":"notifications/initialized"}' '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' \
    '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"status","arguments":{}}}' > "$build/seeds/mcp/session"
printf '%s\n' '{"jsonrpc":"2.0","id":"a","method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}}' \
    '{"jsonrpc":"2.0","id":4,"method":"ping"}' > "$build/seeds/mcp/stateless"

found=0
summary=()
for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    name=${name#fuzz_}
    if [ -n "${FUZZ_ONLY:-}" ] && [[ " $FUZZ_ONLY " != *" $name "* ]]; then continue; fi
    corpus="$build/corpus/$name"
    artifacts="$build/artifacts/$name"
    mkdir -p "$corpus" "$artifacts" "$build/seeds/$name"
    log="$build/logs/$name.log"
    mkdir -p "$(dirname "$log")"
    echo "== $name (${time}s)"
    set +e
    # New inputs go to the first folder; the saved regressions seed the search too.
    extra=()
    [ -d "fuzz/regressions/$name" ] && extra+=("fuzz/regressions/$name")
    "$bin" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" ${FUZZ_ARGS:-} "$corpus" "$build/seeds/$name" "${extra[@]}" >"$log" 2>&1
    status=$?
    set -e
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    result=clean
    for a in "$artifacts"/*; do
        [ -f "$a" ] || continue
        mkdir -p "fuzz/regressions/$name"
        kind=$(basename "$a" | cut -d- -f1)
        cp "$a" "fuzz/regressions/$name/$kind-$(sha1sum "$a" | cut -c1-16)"
        rm -f "$a"
        result="FOUND ($kind, see $log)"
        found=1
    done
    if [ "$status" -ne 0 ] && [ "$result" = clean ]; then
        result="FAILED (exit $status, see $log)"
        found=1
    fi
    summary+=("$(printf '%-16s %12s execs  cov %6s  ft %6s  %s' "$name" "${execs:-?}" "${cov:-?}" "${features:-?}" "$result")")
done
echo
printf '%s\n' "${summary[@]}"
exit $found
