#!/usr/bin/env bash
# The whole tree (window, command line, every test program, the benchmarks) built once with Clang
# in Release, beside the GCC build of scripts/test.sh, in a fresh build-clang/. Any compiler
# warning fails the run: the build's output is searched for them rather than building with
# -Werror, so that one run shows every warning, not the first.
#
# Environment: HIDFW_CLANG_BUILD_DIR (build-clang), HIDFW_JOBS (the number of processors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HIDFW_CLANG_BUILD_DIR:-$top/build-clang}
jobs=${HIDFW_JOBS:-$(nproc)}

if ! command -v clang++ >/dev/null 2>&1; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: clang" >&2
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends clang
fi

printf '\n== clang: building the whole tree with %s in Release in %s\n' \
  "$(clang++ --version | head -n 1)" "$build"
# Fresh, so that every file is compiled and every warning seen.
rm -rf "$build"
CXX=clang++ CC=clang cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DHIDFW_BUILD_GUI=ON -DHIDFW_BUILD_TESTS=ON \
  -DHIDFW_BUILD_BENCHMARKS=ON >/dev/null
log="$build/build.log"
status=0
cmake --build "$build" -j "$jobs" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 80 "$log" >&2
  echo "clang: the build failed (exit $status); the whole output is in $log" >&2
  exit 1
fi
# Clang says "warning:" for each, and "N warnings generated." after a file that had some.
if grep -E 'warning:|warnings? generated' "$log" >/dev/null; then
  grep -E -A 4 'warning:' "$log" >&2
  echo "clang: the build has compiler warnings (above; the whole output is in $log)" >&2
  exit 1
fi
echo "clang: the whole tree builds with no compiler warning"
