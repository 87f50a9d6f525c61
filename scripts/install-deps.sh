#!/usr/bin/env bash
# Installs the Debian packages that hidfw needs and that are not installed yet.
#   scripts/install-deps.sh            what the build and scripts/run.sh need (scripts/packages.txt)
#   scripts/install-deps.sh tests      and what the tests need besides: QEMU and friends for the
#                                      end-to-end tests, lintian, mmdebstrap... (tests/*/packages.txt)
#   scripts/install-deps.sh packaging  and what packaging/build-deb.sh needs (packaging/packages.txt)
#   scripts/install-deps.sh windows    and the Windows build's cross compiler and Wine
#                                      (scripts/packages-windows.txt; the tests take it too)
# Several of these may be given at once.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

lists=("$top/scripts/packages.txt")
for extra in "$@"; do
  case "$extra" in
    tests) lists+=("$top"/tests/*/packages.txt "$top/scripts/packages-windows.txt") ;;
    packaging) lists+=("$top/packaging/packages.txt") ;;
    windows) lists+=("$top/scripts/packages-windows.txt") ;;
    *) echo "usage: scripts/install-deps.sh [tests] [packaging] [windows]" >&2; exit 2 ;;
  esac
done

wanted=()
for list in "${lists[@]}"; do
  [ -f "$list" ] || continue
  while read -r pkg _; do
    case "$pkg" in ''|'#'*) continue ;; esac
    wanted+=("$pkg")
  done < "$list"
done

missing=()
for pkg in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
