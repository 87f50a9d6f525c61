#!/bin/sh
# Builds made from accepted tables of 1, 3 and 20 products (table/CMakeLists.txt): the generated
# header, the udev rule and the modaliases each hold every product of the table, and nothing else.
#   check_accepted_tables.sh <cmake> <source tree> <work folder>
set -eu
cmake=$1 source=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
"$cmake" -S "$source/tests/settings/table" -B "$work" -DHIDFW_SOURCE_DIR="$source" >"$work.log" 2>&1 ||
  { cat "$work.log" >&2; fail "the tables were not configured"; }
"$cmake" --build "$work" >>"$work.log" 2>&1 || { cat "$work.log" >&2; fail "the tables were not built"; }

# name, vendor, alternate, the products as sysfs writes them
while read -r name vendor alternate products; do
  out=$work/$name
  expected=$(for p in $products; do echo "$vendor:$p"; done)
  count=$(echo "$products" | wc -w)
  header=$("$out/accepted_$name")
  [ "$(echo "$header" | grep ':')" = "$expected" ] || fail "$name: the header holds $header"
  echo "$header" | grep -qx "alternate $alternate" || fail "$name: the alternate is not $alternate"
  echo "$header" | grep -qx "accepted in all $count" || fail "$name: other products are accepted: $header"
  rule=$(grep -v '^#' "$out/70-hidfw.rules" | grep . |
    sed -n 's/.*idVendor}=="\([0-9a-f]*\)", ATTRS{idProduct}=="\([0-9a-f]*\)".*/\1:\2/p')
  [ "$rule" = "$expected" ] || fail "$name: the udev rule holds $rule"
  aliases=$(sed -n 's/.*usb:v\([0-9A-F]*\)p\([0-9A-F]*\)d\*.*/\1:\2/p' "$out/modaliases.xml" | tr 'A-F' 'a-f')
  [ "$aliases" = "$expected" ] || fail "$name: the modaliases hold $aliases"
done <<'TABLES'
one 1209 0042 0042
three beef 0002 0001 0002 0003
twenty 1234 0114 0101 0102 0103 0104 0105 0106 0107 0108 0109 010a 010b 010c 010d 010e 010f 0110 0111 0112 0113 0114
TABLES
echo "accepted tables: ok"
