#!/usr/bin/env bash
# Installs what the build needs and is missing, builds, and then upgrades the simulated board or,
# when a real board is attached, says how to flash it (scripts/upgrade-or-advise.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HIDFW_BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
exec "$top/scripts/upgrade-or-advise.sh" "$build"
