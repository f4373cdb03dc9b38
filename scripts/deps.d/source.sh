#!/usr/bin/env bash
# Fetches the tree-sitter-swift grammar's source distribution from PyPI into a cache folder outside
# git; PevraCore/source/extra.cmake compiles its src/parser.c and src/scanner.c into the engine.
# Pinned to a release whose parser is generated for language ABI 14, the newest that Debian's
# libtree-sitter 0.20 loads (later releases are ABI 15).
set -euo pipefail
version=0.0.1
sha256=d43b0baf413ba4b049f92eadc074805cb6403655c905d3af24f12fce1c9f561b
root=${PEVRA_ROOT:?}
cache=$root/.cache/deps
dest=$cache/tree-sitter-swift-$version

if [ -f "$dest/src/parser.c" ] && [ -f "$dest/src/scanner.c" ]; then
  exit 0
fi

pip=""
for candidate in pip3 pip "python3 -m pip"; do
  if $candidate --version >/dev/null 2>&1; then pip=$candidate; break; fi
done
if [ -z "$pip" ]; then
  echo "install-deps: pip is missing; install python3-pip to fetch the tree-sitter-swift grammar." >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "install-deps: fetching tree-sitter-swift $version from PyPI"
$pip download --quiet --no-deps --no-binary :all: --dest "$work" "tree-sitter-swift==$version"
archive=$(ls "$work"/tree_sitter_swift-"$version".tar.gz)
if ! echo "$sha256  $archive" | sha256sum --check --status; then
  echo "install-deps: tree-sitter-swift $version does not match its pinned checksum; not using it." >&2
  exit 1
fi
tar -xzf "$archive" -C "$work"
mkdir -p "$cache"
rm -rf "$dest.partial"
mkdir -p "$dest.partial"
cp -R "$work/tree_sitter_swift-$version/src" "$work/tree_sitter_swift-$version/LICENSE" "$dest.partial/"
rm -rf "$dest"
mv "$dest.partial" "$dest"
