#!/usr/bin/env bash
# Source model building against the bare tree-sitter parse of a large generated Swift file, then
# the two roads (the fast parser alone, and with the compiler's parser) over real Swift files: the
# toolchain's own library interfaces, the sample app, the templates and the test fixtures.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
swift_root=$(dirname "$(dirname "$(command -v swiftc || echo /opt/swift/usr/bin/swiftc)")")
"$build/bench/source_model/bench_source_model" "${PEVRA_BENCH_TYPES:-1500}" "${PEVRA_BENCH_ROUNDS:-5}" \
    ${PEVRA_BENCH_SWIFT_FILES:-"$swift_root/lib/swift/linux" "$here/Examples" "$here/templates" "$here/tests/fixtures"}
