#!/usr/bin/env bash
# Fetches the tree-sitter C runtime and the tree-sitter-swift grammar as source distributions from
# PyPI into a cache folder outside git; PevraCore/source/extra.cmake compiles both into the engine.
# The runtime comes from the Python binding's sdist, which carries the C library it wraps
# (tree_sitter/core/lib: src/lib.c and include/). Both are pinned by version and SHA-256; the
# grammar's parser is generated for language ABI 15, which the pinned runtime loads.
set -euo pipefail
runtime_version=0.26.1
runtime_sha256=9919cbaf02d17fa9a4cd0e6da496aecf901b758e6eacf122eee393e3ef08aacd
grammar_version=0.7.4
grammar_sha256=1676a8ee04442993b84c239291d5976b823d22d25b02cfc5161a1bd644b390f5
root=${PEVRA_ROOT:?}
cache=$root/.cache/deps
runtime_dest=$cache/tree-sitter-$runtime_version
grammar_dest=$cache/tree-sitter-swift-$grammar_version

if [ -f "$runtime_dest/lib/src/lib.c" ] && [ -f "$runtime_dest/lib/include/tree_sitter/api.h" ] &&
   [ -f "$grammar_dest/src/parser.c" ] && [ -f "$grammar_dest/src/scanner.c" ]; then
  exit 0
fi

pip=""
for candidate in pip3 pip "python3 -m pip"; do
  if $candidate --version >/dev/null 2>&1; then pip=$candidate; break; fi
done
if [ -z "$pip" ]; then
  echo "install-deps: pip is missing; install python3-pip to fetch tree-sitter and its Swift grammar." >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fetch <PyPI name> <version> <sdist file stem> <sha256>: downloads and unpacks into $work.
fetch() {
  local name=$1 version=$2 stem=$3 sha256=$4
  echo "install-deps: fetching $name $version from PyPI"
  $pip download --quiet --no-deps --no-binary :all: --dest "$work/$stem" "$name==$version"
  local archive=$work/$stem/$stem-$version.tar.gz
  if [ ! -f "$archive" ] || ! echo "$sha256  $archive" | sha256sum --check --status; then
    echo "install-deps: $name $version does not match its pinned checksum; not using it." >&2
    exit 1
  fi
  tar -xzf "$archive" -C "$work"
}

# install <unpacked folder> <destination> <paths...>: copies into place without leaving a half folder.
install_into() {
  local from=$1 dest=$2
  shift 2
  mkdir -p "$cache"
  rm -rf "$dest.partial"
  mkdir -p "$dest.partial"
  for p in "$@"; do cp -R "$from/$p" "$dest.partial/"; done
  rm -rf "$dest"
  mv "$dest.partial" "$dest"
}

fetch tree-sitter "$runtime_version" tree_sitter "$runtime_sha256"
install_into "$work/tree_sitter-$runtime_version" "$runtime_dest" tree_sitter/core/lib LICENSE
fetch tree-sitter-swift "$grammar_version" tree_sitter_swift "$grammar_sha256"
install_into "$work/tree_sitter_swift-$grammar_version" "$grammar_dest" src LICENSE
