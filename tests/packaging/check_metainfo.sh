#!/bin/sh
# What the packages tell software centres: the AppStream metainfo validates, it announces exactly
# the boards that the udev rule opens, and the menu entry is valid.
#   check_metainfo.sh <packages folder> <ON|OFF: the window is built>
set -eu
packages=$1 gui=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for deb in "$packages"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done

metainfo=$(ls "$work"/root/usr/share/metainfo/*.metainfo.xml)
count=$(printf '%s\n' "$metainfo" | wc -l)
if [ "$gui" = ON ]; then want=2; else want=1; fi
[ "$count" -eq "$want" ] || fail "$count metainfo files, not $want"

command -v appstreamcli >/dev/null 2>&1 || fail "appstreamcli is not installed (package appstream)"
# shellcheck disable=SC2086
appstreamcli validate --no-net $metainfo || fail "appstreamcli does not accept the metainfo"

# The rule's IDs, as a software centre matches them: usb:v<VID>p<PID>d*, upper-case hex.
sed -n 's/.*ATTRS{idVendor}=="\([0-9a-f]*\)", ATTRS{idProduct}=="\([0-9a-f]*\)".*/\1 \2/p' \
  "$work"/root/usr/lib/udev/rules.d/*.rules | tr 'a-f' 'A-F' |
  while read -r vendor product; do echo "usb:v${vendor}p${product}d*"; done | LC_ALL=C sort > "$work/rule"
[ -s "$work/rule" ] || fail "no IDs in the udev rule"
for file in $metainfo; do
  python3 - "$file" > "$work/modaliases" <<'PY'
import sys
import xml.etree.ElementTree as ET
for node in ET.parse(sys.argv[1]).getroot().findall("./provides/modalias"):
    print(node.text)
PY
  LC_ALL=C sort -o "$work/modaliases" "$work/modaliases"
  diff -u "$work/rule" "$work/modaliases" || fail "$(basename "$file"): modaliases differ from the rule"
done

if [ "$gui" = ON ]; then
  desktop=$work/root/usr/share/applications/hidfw.desktop
  grep -qx 'Categories=System;HardwareSettings;' "$desktop" || fail "menu categories"
  if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" > "$work/desktop" 2>&1 || { cat "$work/desktop" >&2; fail "desktop entry"; }
    grep -v ': hint: ' "$work/desktop" >&2 && fail "desktop-file-validate complains"
  fi
fi
echo "metainfo: ok"
