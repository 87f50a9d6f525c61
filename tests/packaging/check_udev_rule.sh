#!/bin/sh
# The udev rule made from an accepted-device table.
#   check_udev_rule.sh <cmake> <UdevRule.cmake> <expected folder>
set -eu
cmake=$1 script=$2 expected=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The build's default table gives exactly the checked-in rule.
"$cmake" -DVENDOR_ID=0x1209 \
  "-DPRODUCT_IDS=0x0001;0x0002;0x0003;0x0004;0x0005;0x0006;0x0007;0x0008" \
  -DOUTPUT="$work/default.rules" -P "$script"
diff -u "$expected/70-hidfw.rules" "$work/default.rules" || fail "the default table's rule differs"

# IDs are written as sysfs shows them, whatever way the table spells them.
"$cmake" -DVENDOR_ID=0X1A2B "-DPRODUCT_IDS=0xBEEF;0x7;42" -DOUTPUT="$work/spelled.rules" -P "$script"
grep -v '^#' "$work/spelled.rules" > "$work/spelled.lines"
cat > "$work/spelled.want" <<'RULES'
SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1a2b", ATTRS{idProduct}=="beef", TAG+="uaccess", GROUP="plugdev", MODE="0660"
SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1a2b", ATTRS{idProduct}=="0007", TAG+="uaccess", GROUP="plugdev", MODE="0660"
SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1a2b", ATTRS{idProduct}=="002a", TAG+="uaccess", GROUP="plugdev", MODE="0660"
RULES
diff -u "$work/spelled.want" "$work/spelled.lines" || fail "IDs are not normalised"

# An ID that no board can have stops the build instead of making a rule that matches nothing.
for bad in 0x10000 0x12g4 ""; do
  if "$cmake" -DVENDOR_ID=0x1209 "-DPRODUCT_IDS=$bad" -DOUTPUT="$work/bad.rules" -P "$script" \
       >/dev/null 2>&1; then
    fail "product ID '$bad' was accepted"
  fi
done
echo "udev rule: ok"
