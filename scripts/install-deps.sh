#!/usr/bin/env bash
# Installs the Debian packages that hidfw needs and that are not installed yet.
# Package lists: the ones given, or else all of them: scripts/packages.txt, the Windows build's
# scripts/packages-windows.txt, and any packages.txt of a part that needs more.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

lists=("$@")
if [ ${#lists[@]} -eq 0 ]; then
  lists=("$top/scripts/packages.txt" "$top/scripts/packages-windows.txt" "$top"/*/packages.txt
         "$top"/tests/*/packages.txt)
fi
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
