#!/bin/sh
# The .tar.gz works from wherever it is unpacked, also through a symbolic link to a launcher, and
# its README names the udev rule that it carries.
#   check_archive.sh <packages folder>
set -eu
packages=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
archive=$(ls "$packages"/hidfw-*.tar.gz) || fail "no .tar.gz in $packages"

mkdir -p "$work/some place" "$work/bin"
tar -xzf "$archive" -C "$work/some place"
top=$(ls -d "$work/some place"/hidfw-*) || fail "the archive has no top folder"
[ -f "$top/README" ] || fail "the archive has no README"
rule=$(cd "$top" && ls lib/udev/rules.d/*.rules) || fail "the archive has no udev rule"
grep -qF "$rule" "$top/README" || fail "the README does not name $rule"

ln -s "$top/bin/hidfw-cli" "$work/bin/hidfw-cli"
for cli in "$top/bin/hidfw-cli" "$work/bin/hidfw-cli"; do
  version=$("$cli" -V) || fail "$cli does not start"
  case $version in "hidfw-cli "*) ;; *) fail "unexpected version line: $version" ;; esac
done
(cd / && HOME="$work" "$work/bin/hidfw-cli" -q --simulate upgrade) ||
  fail "an upgrade of the simulated board from the unpacked archive failed"
echo "archive: ok"
