#!/bin/sh
# cmake --install puts exactly the expected files, with the expected modes, under the prefix, and
# the launchers start the programs from the program folder.
#   check_install.sh <cmake> <build folder> <ON|OFF: the window is built> <expected folder>
set -eu
cmake=$1 build=$2 gui=$3 expected=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/root/usr" > "$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }

cat "$expected/files-cli.txt" > "$work/want"
[ "$gui" = ON ] && cat "$expected/files-window.txt" >> "$work/want"
LC_ALL=C sort -o "$work/want" "$work/want"
# The station's settings go to /etc for the prefix /usr (the packages'), to the prefix's own etc/
# for this build's.
(cd "$work/root" && find . -mindepth 1 ! -type d -printf '%M %P\n') |
  sed 's| usr/etc/| etc/|' | LC_ALL=C sort > "$work/got"
diff -u "$work/want" "$work/got" || fail "the installed files differ from the expected list"

programs=hidfw-cli
[ "$gui" = ON ] && programs="hidfw-cli hidfw"
# Both programs answer -V and --version alike, with their name and version.
for program in $programs; do
  for flag in -V --version; do
    version=$("$work/root/usr/bin/$program" "$flag") || fail "the $program launcher does not start it"
    case $version in "$program "[0-9]*.[0-9]*) ;; *) fail "$program $flag: '$version'" ;; esac
  done
done
echo "install: ok"
