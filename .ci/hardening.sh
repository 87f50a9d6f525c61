#!/usr/bin/env bash
# The sanitizer and fuzzing run, after the normal tests:
#  1. the whole project (window included) built with AddressSanitizer and UndefinedBehaviorSanitizer
#     in build-asan/, and every ctest test run there; any sanitizer report fails the run, also one
#     from a program that a test starts and whose exit status the test would not look at;
#  2. the libFuzzer targets built with Clang in build-fuzz/ and run for HIDFW_FUZZ_SECONDS (60)
#     each from their seed corpus; a crash, a sanitizer report, a leak or a timeout fails the run.
#
# Environment: HIDFW_FUZZ_SECONDS (60), HIDFW_ASAN_BUILD_DIR (build-asan),
# HIDFW_FUZZ_BUILD_DIR (build-fuzz), HIDFW_HARDENING_SKIP_FUZZ=1 to stop after step 1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
asan_build=${HIDFW_ASAN_BUILD_DIR:-$top/build-asan}
fuzz_build=${HIDFW_FUZZ_BUILD_DIR:-$top/build-fuzz}
fuzz_seconds=${HIDFW_FUZZ_SECONDS:-60}
jobs=$(nproc)

case "$fuzz_seconds" in
  '' | *[!0-9]*) echo "HIDFW_FUZZ_SECONDS must be a whole number of seconds" >&2; exit 2 ;;
esac

say() { printf '\n== hardening: %s\n' "$*"; }

# --- What the run needs --------------------------------------------------------------------------
"$top/scripts/install-deps.sh" tests

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
apt_install() {
  echo "Installing: $*" >&2
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "$@"
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

if [ "${HIDFW_HARDENING_SKIP_FUZZ:-0}" != 1 ]; then
  command -v clang++ >/dev/null 2>&1 || apt_install clang
  # libFuzzer and the sanitizer runtimes for the Clang that is installed (14 on Debian 12).
  clang_major=$(clang++ -dumpversion | cut -d. -f1)
  installed "libclang-rt-$clang_major-dev" || apt_install "libclang-rt-$clang_major-dev"
fi

# --- 1. The test suite under AddressSanitizer and UndefinedBehaviorSanitizer ---------------------
# Every report is also written to a file under $reports, one per process, so that a report from a
# child process whose exit status nobody checks still fails the run.
reports="$asan_build/sanitizer-reports"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="suppressions=$top/.ci/lsan.supp"
export QT_QPA_PLATFORM=offscreen

# Prints every report file and says whether there was one.
no_reports() {
  local files
  files=$(find "$reports" -type f 2>/dev/null | sort)
  [ -z "$files" ] && return 0
  say "sanitizer reports ($(wc -l <<<"$files") process(es)):"
  local f
  while IFS= read -r f; do
    echo "--- $f"
    cat "$f"
  done <<<"$files"
  return 1
}

# Without the Wine tests: the sanitizers do not reach the Windows build, which they run.
say "configuring and building with -DHIDFW_SANITIZE=ON in $asan_build"
cmake -S "$top" -B "$asan_build" -G Ninja -DHIDFW_SANITIZE=ON -DHIDFW_BUILD_GUI=ON \
  -DHIDFW_BUILD_TESTS=ON -DHIDFW_E2E_TESTS=OFF -DHIDFW_WINE_TESTS=OFF >/dev/null
rm -rf "$reports"
mkdir -p "$reports"
# The build runs the test programs to list their tests, so it is already under the options above.
build_status=0
cmake --build "$asan_build" -j "$jobs" || build_status=$?
if ! no_reports || [ "$build_status" -ne 0 ]; then
  echo "hardening: the sanitizer build failed (exit $build_status)" >&2
  exit 1
fi

say "running the test suite under the sanitizers"
ctest_status=0
(cd "$asan_build" && ctest --output-on-failure -j "$jobs") || ctest_status=$?
clean=1
no_reports || clean=0
if [ "$ctest_status" -ne 0 ] || [ "$clean" -ne 1 ]; then
  echo "hardening: the sanitizer run failed (ctest exit $ctest_status)" >&2
  exit 1
fi
echo "hardening: test suite clean under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer"

[ "${HIDFW_HARDENING_SKIP_FUZZ:-0}" = 1 ] && exit 0

# --- 2. The fuzzers --------------------------------------------------------------------------
unset LSAN_OPTIONS  # nothing of ours is suppressed, and the fuzzers load neither Qt nor hidapi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

say "configuring and building the fuzzers with Clang in $fuzz_build"
CXX=clang++ cmake -S "$top" -B "$fuzz_build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DHIDFW_BUILD_FUZZERS=ON -DHIDFW_BUILD_GUI=OFF -DHIDFW_BUILD_TESTS=OFF \
  -DHIDFW_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$fuzz_build" -j "$jobs" --target hidfw_fuzz_descriptor hidfw_fuzz_strings

fuzz_failed=0
run_fuzzer() {
  local name=$1 seeds=$2
  shift 2
  local work="$fuzz_build/corpus/$name" artifacts="$fuzz_build/artifacts/$name"
  local log="$fuzz_build/fuzz-$name.log"
  mkdir -p "$work" "$artifacts"
  rm -f "$artifacts"/*
  say "fuzzing $name for ${fuzz_seconds} s"
  local status=0
  # The outer timeout only guards against a fuzzer that does not stop by itself.
  timeout --signal=KILL $((fuzz_seconds + 300)) \
    "$fuzz_build/fuzz/hidfw_fuzz_$name" -max_total_time="$fuzz_seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$work" "$seeds" \
    >"$log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" || true
  local found
  found=$(find "$artifacts" -type f | sort)
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    fuzz_failed=1
    echo "hardening: hidfw_fuzz_$name failed (exit $status); the end of $log:" >&2
    tail -n 60 "$log" >&2
    local f
    for f in $found; do
      echo "--- input $f:" >&2
      od -An -tx1 -v "$f" >&2
    done
  fi
}
run_fuzzer descriptor "$top/fuzz/corpus/descriptor" -dict="$top/fuzz/descriptor.dict"
run_fuzzer strings "$top/fuzz/corpus/strings"

if [ "$fuzz_failed" -ne 0 ]; then
  echo "hardening: fuzzing found a problem; add the input above to tests/core/FuzzRegressionTest.cpp" >&2
  exit 1
fi
echo "hardening: both fuzzers ran ${fuzz_seconds} s each without a finding"
