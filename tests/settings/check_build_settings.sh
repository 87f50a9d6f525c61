#!/bin/sh
# The build settings are read as numbers: a table of settings, each with what the build makes of it.
#   check_build_settings.sh <cmake> <BuildSettings.cmake>
set -u
cmake=$1 script=$2
failures=0

# One case a line: the settings (-D arguments, separated by spaces), then after " => " either
# "ok: <what the build uses>" or "refused: <part of the error>".
while IFS= read -r line; do
  case $line in ''|'#'*) continue ;; esac
  settings=${line%% => *} expected=${line#* => }
  # shellcheck disable=SC2086  # the settings are split on purpose
  output=$("$cmake" $settings -P "$script" 2>&1)
  status=$?
  case $expected in
    ok:*) want=${expected#ok: }; [ "$status" -eq 0 ] ;;
    refused:*) want=${expected#refused: }; [ "$status" -ne 0 ] ;;
  esac
  outcome=$?
  # CMake wraps its error text: compare with the lines joined.
  joined=$(printf '%s\n' "$output" | tr -s ' \n' '  ')
  case $joined in *"$want"*) ;; *) outcome=1 ;; esac
  if [ "$outcome" -ne 0 ]; then
    echo "FAIL: $settings (exit $status), expected $expected; got:" >&2
    printf '%s\n' "$output" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
-DX=defaults => ok: vendor 0x1209; 8 products 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8; alternate 0x8; signature 0xB0, 0x7, 0x1D
-DHIDFW_ACCEPTED_VENDOR_ID=4660 => ok: vendor 0x1234;
-DHIDFW_ACCEPTED_VENDOR_ID=0X00001234 => ok: vendor 0x1234;
-DHIDFW_ACCEPTED_VENDOR_ID=0xFFFF => ok: vendor 0xFFFF;
-DHIDFW_ACCEPTED_VENDOR_ID=0x10000 => refused: HIDFW_ACCEPTED_VENDOR_ID: 0x10000 is too large; the largest allowed is 0xFFFF
-DHIDFW_ACCEPTED_VENDOR_ID=65536 => refused: HIDFW_ACCEPTED_VENDOR_ID: 65536 is too large
-DHIDFW_ACCEPTED_VENDOR_ID=0x11209 => refused: HIDFW_ACCEPTED_VENDOR_ID: 0x11209 is too large
-DHIDFW_ACCEPTED_VENDOR_ID=0x100000000000000001209 => refused: HIDFW_ACCEPTED_VENDOR_ID: 0x100000000000000001209 is too large
-DHIDFW_ACCEPTED_VENDOR_ID=99999999999999999999 => refused: HIDFW_ACCEPTED_VENDOR_ID: 99999999999999999999 is too large
-DHIDFW_ACCEPTED_VENDOR_ID=0x12g9 => refused: HIDFW_ACCEPTED_VENDOR_ID: '0x12g9' is not a number
-DHIDFW_ACCEPTED_VENDOR_ID=0x1000+1 => refused: HIDFW_ACCEPTED_VENDOR_ID: '0x1000+1' is not a number
-DHIDFW_ACCEPTED_VENDOR_ID=-1 => refused: HIDFW_ACCEPTED_VENDOR_ID: '-1' is not a number
-DHIDFW_ACCEPTED_VENDOR_ID=0x => refused: HIDFW_ACCEPTED_VENDOR_ID: '0x' is not a number
-DHIDFW_ACCEPTED_PRODUCT_IDS=0x1;0x0001;0x3;0x4;0x5;0x6;0x7;0x8 => refused: HIDFW_ACCEPTED_PRODUCT_IDS must hold distinct product IDs: '0x1' and '0x0001' are the same number
-DHIDFW_ACCEPTED_PRODUCT_IDS=1;2;3;4;5;6;7;0x0007 -DHIDFW_ALTERNATE_IMAGE_PRODUCT_ID=1 => refused: '7' and '0x0007' are the same number
-DHIDFW_ACCEPTED_PRODUCT_IDS=0x1;0x2;0x3;0x4;0x5;0x6;0x7;0x10000 => refused: HIDFW_ACCEPTED_PRODUCT_IDS: 0x10000 is too large
-DHIDFW_ACCEPTED_PRODUCT_IDS=0x8 => ok: 1 products 0x8; alternate 0x8;
-DHIDFW_ACCEPTED_PRODUCT_IDS=0x8;0x0002;3 => ok: 3 products 0x8, 0x2, 0x3; alternate 0x8;
-DHIDFW_ACCEPTED_PRODUCT_IDS=1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;0x14 -DHIDFW_ALTERNATE_IMAGE_PRODUCT_ID=20 => ok: 20 products 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x10, 0x11, 0x12, 0x13, 0x14; alternate 0x14;
-DHIDFW_ACCEPTED_PRODUCT_IDS= => refused: HIDFW_ACCEPTED_PRODUCT_IDS must hold one or more product IDs, it holds 0
-DHIDFW_ACCEPTED_PRODUCT_IDS=0x1;0x2;0x3 => refused: HIDFW_ALTERNATE_IMAGE_PRODUCT_ID (0x0008) must be one of HIDFW_ACCEPTED_PRODUCT_IDS
-DHIDFW_ACCEPTED_PRODUCT_IDS=1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;7 => refused: '7' and '7' are the same number
-DHIDFW_ACCEPTED_PRODUCT_IDS=0x0101;0x0102;0x0103;0x0104;0x0105;0x0106;0x0107;264 -DHIDFW_ALTERNATE_IMAGE_PRODUCT_ID=0x0108 => ok: products 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108; alternate 0x108;
-DHIDFW_ALTERNATE_IMAGE_PRODUCT_ID=0x8 => ok: alternate 0x8;
-DHIDFW_ALTERNATE_IMAGE_PRODUCT_ID=8 => ok: alternate 0x8;
-DHIDFW_ALTERNATE_IMAGE_PRODUCT_ID=0x00008 => ok: alternate 0x8;
-DHIDFW_ALTERNATE_IMAGE_PRODUCT_ID=0x9 => refused: HIDFW_ALTERNATE_IMAGE_PRODUCT_ID (0x9) must be one of HIDFW_ACCEPTED_PRODUCT_IDS
-DHIDFW_ALTERNATE_IMAGE_PRODUCT_ID=0x10008 => refused: HIDFW_ALTERNATE_IMAGE_PRODUCT_ID: 0x10008 is too large
-DHIDFW_LOADER_SIGNATURE=176;7;0x001D => ok: signature 0xB0, 0x7, 0x1D
-DHIDFW_LOADER_SIGNATURE=0xB0;0x07;0x100 => refused: HIDFW_LOADER_SIGNATURE: 0x100 is too large; the largest allowed is 0xFF
-DHIDFW_LOADER_SIGNATURE=0xB0;0x07 => refused: HIDFW_LOADER_SIGNATURE must hold 3 bytes, it holds 2
-DHIDFW_LOADER_SIGNATURE=0xB0;0xB0;0x1D => ok: signature 0xB0, 0xB0, 0x1D
CASES

[ "$failures" -eq 0 ] && echo "build settings: ok"
