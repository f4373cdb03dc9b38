#!/usr/bin/env bash
# Installs what the build needs and is missing. Idempotent: apt-get runs only for packages
# that are not installed yet. Package lists live in scripts/deps.d/*.txt (one name a line);
# scripts/deps.d/*.sh run afterwards for what is not a Debian package.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

# The Swift toolchain plays Xcode's compilers here; it is a prerequisite of the machine.
if ! command -v swiftc >/dev/null 2>&1 && [ -x /opt/swift/usr/bin/swiftc ]; then
  export PATH=/opt/swift/usr/bin:$PATH
fi
if ! swiftc --version >/dev/null 2>&1; then
  echo "install-deps: the Swift toolchain is missing: 'swiftc' does not run." >&2
  echo "install-deps: install Swift for Linux (swiftc, swift-frontend, sourcekit-lsp) and put it on PATH." >&2
  exit 1
fi

wanted=()
for list in "$here"/deps.d/*.txt; do
  while read -r pkg _; do
    case "$pkg" in ''|'#'*) continue ;; esac
    wanted+=("$pkg")
  done < "$list"
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for hook in "$here"/deps.d/*.sh; do
  [ -e "$hook" ] || continue
  PEVRA_ROOT="$root" bash "$hook"
done
