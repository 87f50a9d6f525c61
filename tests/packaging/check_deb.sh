#!/bin/sh
# The .deb that cpack makes from the build: its files, their modes and owner, its control fields,
# and no lintian errors (when lintian is installed).
#   check_deb.sh <cpack> <build folder> <ON|OFF: the window is built> <expected folder>
# Exits 77 (skipped) where dpkg-deb is missing.
set -eu
cpack=$1 build=$2 gui=$3 expected=$4
command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is not installed: skipped"; exit 77; }
command -v dpkg-shlibdeps >/dev/null 2>&1 || { echo "dpkg-dev is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/out/*.deb)

cat "$expected/files-cli.txt" > "$work/want"
[ "$gui" = ON ] && cat "$expected/files-window.txt" >> "$work/want"
LC_ALL=C sort -o "$work/want" "$work/want"
dpkg-deb -c "$deb" > "$work/contents"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $1, $6 }' "$work/contents" | LC_ALL=C sort > "$work/got"
diff -u "$work/want" "$work/got" || fail "the package's files differ from the expected list"
awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x")' "$work/contents" > "$work/odd"
[ -s "$work/odd" ] && { cat "$work/odd" >&2; fail "entries not owned by root or with odd modes"; }

[ "$(dpkg-deb -f "$deb" Package)" = hidfw ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section"
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in *libhidapi-hidraw0*) ;; *) fail "Depends lacks hidapi: '$depends'" ;; esac
if [ "$gui" = ON ]; then
  case $depends in *libqt6widgets6*qt6-qpa-plugins*|*qt6-qpa-plugins*libqt6widgets6*) ;;
    *) fail "Depends lacks Qt: '$depends'" ;; esac
fi

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$deb" > "$work/lintian" 2>&1 || { cat "$work/lintian" >&2; fail "lintian errors"; }
  cat "$work/lintian"
fi
echo "deb: ok"
