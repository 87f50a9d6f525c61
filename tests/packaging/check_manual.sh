#!/bin/sh
# The manual pages as built: free of troff warnings, and saying what the programs do where they
# are written by hand. hidfw-cli.1's synopsis, options, exit codes and examples are written by
# hidfw-cli from its parser; what is left is checked here against the program and its sources:
# every option the prose names exists, every environment variable the sources read is in
# ENVIRONMENT. hidfw.1 is checked against `hidfw --help` (the options) and app/ExitStatus.h (the
# exit codes).
#   check_manual.sh <source dir> <packaging out dir> <hidfw-cli> [<hidfw>]
set -eu
src=$1 out=$2 cli=$3 window=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v man >/dev/null 2>&1 || { echo "man is not installed (package man-db): skipped"; exit 77; }

# The page as a reader sees it, 80 columns, no formatting; troff's warnings fail the test, as
# they do in lintian.
render() {
  LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings -E UTF-8 -l -Tutf8 "$1" \
    2>"$work/warnings" | col -bx >"$2"
  [ ! -s "$work/warnings" ] || { cat "$work/warnings" >&2; fail "$1: troff warnings"; }
}

# The lines of the section $1 of the rendered page $2, without its heading.
section() {
  awk -v name="$1" '$0 == name { on = 1; next } /^[^ ]/ { on = 0 } on' "$2"
}

# The option names in the tags (the lines after .TP) of the section $1 of the troff page $2, one
# per line.
tagged_options() {
  awk -v name="$1" '/^\.SH / { on = index($0, name) > 0; next } on && tag { print } { tag = /^\.TP/ }' "$2" |
    troff_options
}

# The option names in troff text (\-\-name, \-v; not the hyphens within a word), one per line.
troff_options() {
  sed 's/\\f[BIRP]/ /g' |
    grep -oE '(^|[] ("[|,])\\-(\\-)?[A-Za-z][A-Za-z0-9]*(\\-[A-Za-z0-9]+)*' |
    sed 's/^[^\\]//; s/\\//g' | LC_ALL=C sort -u
}

# The environment variables that the sources under the given folders read (not those only for
# Windows), one per line; the C++ library's temporary folder is TMPDIR's.
variables_read() {
  for dir in "$@"; do
    find "$src/$dir" -name '*.cpp' ! -name '*Windows*' ! -path '*/win32/*'
  done | xargs cat | {
    tee "$work/sources" | grep -oE '(getenv|environment)\("[A-Z_]+"' | sed 's/.*("//; s/"$//'
    grep -q temp_directory_path "$work/sources" && echo TMPDIR
  } | LC_ALL=C sort -u
}

# Every variable read has its entry in ENVIRONMENT.
check_environment() {  # <rendered page> <source folders...>
  page=$1
  shift
  section ENVIRONMENT "$page" | grep -E '^       [A-Z_]+' | grep -oE '\<[A-Z][A-Z0-9_]+\>' |
    LC_ALL=C sort -u >"$work/documented"
  variables_read "$@" >"$work/read"
  missing=$(LC_ALL=C comm -23 "$work/read" "$work/documented")
  [ -z "$missing" ] || fail "$page: ENVIRONMENT does not name $(echo $missing)"
}

# hidfw-cli.1: every marker replaced; the options that the hand-written prose names are the
# program's.
page=$out/hidfw-cli.1
render "$page" "$work/cli.txt"
! grep -n 'generated:' "$page" || fail "hidfw-cli.1: a section was not written"
tagged_options OPTIONS "$page" >"$work/cli-options"
grep -q -x -e '--simulate' "$work/cli-options" || fail "hidfw-cli.1: no options written"
grep -v '^\.\\" generated:' "$src/packaging/hidfw-cli.1.in" | troff_options >"$work/prose-options"
unknown=$(LC_ALL=C comm -23 "$work/prose-options" "$work/cli-options")
[ -z "$unknown" ] || fail "hidfw-cli.1 names options that hidfw-cli does not have: $(echo $unknown)"
check_environment "$work/cli.txt" cli device update sim
# On a narrow terminal the synopsis breaks its lines between options, never within an option's
# name ("--simu- late"): troff's hyphen is U+2010 in UTF-8.
LC_ALL=C.UTF-8 groff -man -Tutf8 -rLL=40n "$out/hidfw-cli.1" 2>/dev/null | col -bx |
  section SYNOPSIS /dev/stdin >"$work/synopsis"
[ -s "$work/synopsis" ] || fail "hidfw-cli.1: no synopsis rendered"
! grep -n "‐\$" "$work/synopsis" || fail "hidfw-cli.1: the synopsis hyphenates a word"
echo "hidfw-cli.1: $(wc -l <"$work/cli-options") options, $(wc -l <"$work/read") variables"

[ -n "$window" ] || exit 0

# hidfw.1: the options of `hidfw --help`, no more and no fewer; the exit codes of the window.
page=$out/hidfw.1
render "$page" "$work/window.txt"
tagged_options OPTIONS "$page" >"$work/page-options"
QT_QPA_PLATFORM=offscreen "$window" --help >"$work/help"
grep -E '^  -' "$work/help" | sed 's/  [^-].*//' | grep -oE -- '--?[A-Za-z][A-Za-z0-9-]*' |
  LC_ALL=C sort -u >"$work/help-options"
[ -s "$work/help-options" ] || fail "hidfw --help lists no options"
diff "$work/help-options" "$work/page-options" >"$work/diff" ||
  { cat "$work/diff" >&2; fail "hidfw.1's options (>) are not those of hidfw --help (<)"; }

grep -oE '= *[0-9]+;' "$src/app/ExitStatus.h" | grep -oE '[0-9]+' | LC_ALL=C sort -u >"$work/codes"
section 'EXIT STATUS' "$work/window.txt" | grep -E '^       [0-9]+' | sed 's/^ *//; s/ .*//' |
  LC_ALL=C sort -u >"$work/page-codes"
diff "$work/codes" "$work/page-codes" >"$work/diff" ||
  { cat "$work/diff" >&2; fail "hidfw.1's exit codes (>) are not those of app/ExitStatus.h (<)"; }
check_environment "$work/window.txt" app device update sim
echo "hidfw.1: $(wc -l <"$work/page-options") options, $(wc -l <"$work/codes") exit codes, $(wc -l <"$work/read") variables"
