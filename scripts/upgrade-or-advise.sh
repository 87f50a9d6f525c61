#!/usr/bin/env bash
# The last step of scripts/run.sh, on a finished build: upgrades the simulated board when no
# accepted board is attached; with a board attached it lists it and prints the command that
# flashes it, with the image it needs and where that image must be, and writes nothing to it.
#   scripts/upgrade-or-advise.sh <build folder>
set -euo pipefail
build=$1
cli="$build/cli/hidfw-cli"

# What is attached, from the parsed listing: the boards that can be opened, and those that cannot.
status=0
listing=$("$cli" list --json 2>/dev/null) || status=$?
if [ "$status" -ne 0 ] || ! jq -e '(.boards | type) == "array" and (.unopened | type) == "array"' \
     >/dev/null 2>&1 <<<"$listing"; then
  echo "The attached boards cannot be listed:" >&2
  "$cli" list || exit
  exit 1
fi
boards=$(jq '.boards | length' <<<"$listing")
unopened=$(jq '.unopened | length' <<<"$listing")

if [ "$boards" -eq 0 ] && [ "$unopened" -eq 0 ]; then
  echo "No board attached: upgrading the simulated board." >&2
  exec "$cli" --simulate upgrade
fi
"$cli" list
if [ "$boards" -eq 0 ]; then
  echo "A board is attached, but this user may not open it (see above); nothing was written to it." >&2
  exit 0
fi

# One command per board, with the image it gets and where that image must be.
alternate=$(sed -n 's/^HIDFW_ALTERNATE_IMAGE_PRODUCT_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
folder=$(dirname "$cli")
echo "To flash a board, put its image next to hidfw-cli, in $folder/, and run:" >&2
# A board is named by its serial number when no other board has it, else by its port, else by
# its path (boards in their loader often share one serial number).
jq -r '.boards as $all | .boards[] | (.serial // "") as $serial
  | [(if $serial != "" and ([$all[] | select(.serial == $serial)] | length) == 1 then $serial
      elif (.port // "") != "" then .port else .path end), .productId] | @tsv' \
  <<<"$listing" | while IFS=$'\t' read -r board product; do
  image=VELTRO.bin
  [ -n "$alternate" ] && [ $((16#$product)) -eq $((alternate)) ] && image=DEDUZI-D50.bin
  there="not there yet"
  [ -f "$folder/$image" ] && there="it is there"
  printf '  %q upgrade --board %q     (image: %s, %s)\n' "$cli" "$board" "$folder/$image" "$there" >&2
done
echo "or open the window: $build/app/hidfw" >&2
