#!/bin/sh
# The two .deb that cpack made: each one's files, their modes and owner, its control fields, and
# lintian finds not even a warning.
#   check_deb.sh <packages folder> <ON|OFF: the window is built> <expected folder>
set -eu
packages=$1 gui=$2 expected=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -d "$packages" ] || fail "no packages in $packages (the packaging.packages test makes them)"

# <package> <expected file list>: the files and their modes, all root's, directories 0755.
check_contents() {
  deb=$(ls "$packages/$1"_*.deb) || fail "no $1 package"
  LC_ALL=C sort "$2" > "$work/want"
  dpkg-deb -c "$deb" > "$work/contents"
  awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $1, $6 }' "$work/contents" | LC_ALL=C sort > "$work/got"
  diff -u "$work/want" "$work/got" || fail "$1: the files differ from $(basename "$2")"
  awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x")' "$work/contents" > "$work/odd"
  [ -s "$work/odd" ] && { cat "$work/odd" >&2; fail "$1: entries not owned by root or with odd modes"; }
  [ "$(dpkg-deb -f "$deb" Package)" = "$1" ] || fail "$1: package name"
  echo "$deb"
}
# <what> <text> <pattern>: the text holds the pattern (a shell pattern).
must_have() { case $2 in $3) ;; *) fail "$1 lacks $3: '$2'" ;; esac; }

cli=$(check_contents hidfw-cli "$expected/files-cli.txt")
[ "$(dpkg-deb -f "$cli" Section)" = utils ] || fail "hidfw-cli: section"
depends=$(dpkg-deb -f "$cli" Depends)
must_have "hidfw-cli Depends" "$depends" "*libhidapi-hidraw0*"
must_have "hidfw-cli Depends" "$depends" "*libudev1*"
case $(printf '%s' "$depends" | tr '[:upper:]' '[:lower:]') in
  *qt*) fail "hidfw-cli depends on Qt: '$depends'" ;;
esac
[ "$(dpkg-deb -f "$cli" Recommends)" = udev ] || fail "hidfw-cli: Recommends is not udev"
debs=$cli

if [ "$gui" = ON ]; then
  window=$(check_contents hidfw "$expected/files-window.txt")
  version=$(dpkg-deb -f "$window" Version)
  depends=$(dpkg-deb -f "$window" Depends)
  for wanted in "hidfw-cli (= $version)" fonts-liberation2 qt6-qpa-plugins libqt6widgets6; do
    must_have "hidfw Depends" "$depends" "*$wanted*"
  done
  debs="$debs $window"
fi

command -v lintian >/dev/null 2>&1 || fail "lintian is not installed (scripts/install-deps.sh tests)"
# shellcheck disable=SC2086
lintian --fail-on warning --info $debs > "$work/lintian" 2>&1 ||
  { cat "$work/lintian" >&2; fail "lintian warnings or errors"; }
cat "$work/lintian"
echo "deb: ok"
