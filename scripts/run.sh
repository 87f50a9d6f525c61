#!/usr/bin/env bash
# Installs what is missing, builds, and runs an upgrade: against the simulated board when no
# accepted board is attached. With a real board attached it only lists it and says how to flash
# it, so that nothing is ever written to hardware without the user asking for it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HIDFW_BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
cli="$build/cli/hidfw-cli"

listing=$("$cli" list --json 2>/dev/null || true)
if ! grep -q '"path"' <<<"$listing"; then
  echo "No board attached: upgrading the simulated board." >&2
  exec "$cli" --simulate upgrade
fi
"$cli" list
echo "A board is attached. To flash it: $cli upgrade   (or open the window: $build/app/hidfw)" >&2
