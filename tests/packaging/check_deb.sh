#!/bin/sh
# The packages that Debian's tooling made: each one's files, their modes and owner, its control
# fields; xz inside, the programs stripped with their debug symbols in the -dbgsym package; the
# source package is there; lintian --pedantic reports nothing that debian/ does not override.
#   check_deb.sh <packages folder> <ON|OFF: the window is built> <expected folder>
set -eu
packages=$1 gui=$2 expected=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -d "$packages" ] || fail "no packages in $packages (the packaging.packages test makes them)"

# <package> <expected file list>: the files and their modes, all root's, directories 0755 (the
# list is the install's; dh adds the Debian changelog and the package's lintian overrides).
check_contents() {
  deb=$(ls "$packages/$1"_*.deb) || fail "no $1 package"
  # bookworm's debhelper finds a unit in /lib/systemd/system only: debian/rules moves it there.
  { sed 's| usr/lib/systemd/system/| lib/systemd/system/|' "$2"
    echo "-rw-r--r-- usr/share/doc/$1/changelog.Debian.gz"
    echo "-rw-r--r-- usr/share/lintian/overrides/$1"
    [ "$1" != hidfw-cli ] || echo "-rw-r--r-- usr/share/doc/$1/README.Debian"
  } | LC_ALL=C sort > "$work/want"
  dpkg-deb -c "$deb" > "$work/contents"
  awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $1, $6 }' "$work/contents" | LC_ALL=C sort > "$work/got"
  diff -u "$work/want" "$work/got" >&2 || fail "$1: the files differ from $(basename "$2")"
  awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x")' "$work/contents" > "$work/odd"
  [ -s "$work/odd" ] && { cat "$work/odd" >&2; fail "$1: entries not owned by root or with odd modes"; }
  [ "$(dpkg-deb -f "$deb" Package)" = "$1" ] || fail "$1: package name"
  ar t "$deb" | grep -qx data.tar.xz || fail "$1: its data is not xz-compressed"
  check_stripped "$1" "$deb"
  echo "$deb"
}
# <package> <deb>: its program has no symbols, no debug information and no .comment section, and
# the package <package>-dbgsym has the debug file of its build ID.
check_stripped() {
  mkdir -p "$work/$1" && dpkg-deb -x "$2" "$work/$1"
  program=$work/$1/usr/lib/hidfw/$1
  sections=$(readelf -S -W "$program")
  for section in .comment .symtab .debug_info; do
    case $sections in *" $section "*) fail "$1: the program keeps its $section section" ;; esac
  done
  id=$(readelf -n "$program" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  dbgsym=$(ls "$packages/$1-dbgsym"_*.deb) || fail "no $1-dbgsym package"
  dpkg-deb -c "$dbgsym" | grep "usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug" > /dev/null ||
    fail "$1-dbgsym has no debug file for build ID $id"
}
# <what> <text> <pattern>: the text holds the pattern (a shell pattern).
must_have() { case $2 in $3) ;; *) fail "$1 lacks $3: '$2'" ;; esac; }

cli=$(check_contents hidfw-cli "$expected/files-cli.txt") || exit 1
[ "$(dpkg-deb -f "$cli" Section)" = utils ] || fail "hidfw-cli: section"
depends=$(dpkg-deb -f "$cli" Depends)
must_have "hidfw-cli Depends" "$depends" "*libhidapi-hidraw0*"
must_have "hidfw-cli Depends" "$depends" "*libudev1*"
case $(printf '%s' "$depends" | tr '[:upper:]' '[:lower:]') in
  *qt*) fail "hidfw-cli depends on Qt: '$depends'" ;;
esac
# libsystemd is loaded at run time, for --journal only.
case $depends in *libsystemd*) fail "hidfw-cli depends on libsystemd: '$depends'" ;; esac
[ "$(dpkg-deb -f "$cli" Recommends)" = "libsystemd0, udev" ] ||
  fail "hidfw-cli: Recommends is not libsystemd0 and udev"

# The station's unit in the maintainer scripts, as dh_installsystemd writes them: never enabled
# nor started by the package, stopped before an upgrade and on remove, its enable link and state
# gone on purge.
dpkg-deb -e "$cli" "$work/control"
unit=$(dpkg-deb -c "$cli" | sed -n 's|.* \./lib/systemd/system/\(.*\.service\)$|\1|p')
[ -n "$unit" ] || fail "hidfw-cli: no unit in lib/systemd/system"
# <script> <pattern>: the script has a line matching the pattern (grep -E).
script_has() {
  [ -f "$work/control/$1" ] || fail "hidfw-cli has no $1"
  grep -Eq -e "$2" "$work/control/$1" || { cat "$work/control/$1" >&2; fail "hidfw-cli's $1 lacks /$2/"; }
}
script_has prerm "deb-systemd-invoke stop $unit"
script_has preinst "deb-systemd-invoke stop '?$unit'?"
script_has postinst "deb-systemd-helper --quiet was-enabled '?$unit'?"
script_has postrm "deb-systemd-helper purge '?$unit'?"
script_has postrm "systemctl --system daemon-reload"
script_has postrm "rm -rf /var/lib/private/${unit%.service}\$"
script_has postinst "-S /run/udev/control"
script_has postinst "! ischroot"
if grep -E "deb-systemd-invoke (start|restart|try-restart)" "$work/control/postinst"; then
  fail "hidfw-cli's postinst starts the station"
fi

# Programs for the machine they run on, whatever the architecture of the packages beside them.
for deb in "$packages"/hidfw*.deb; do
  case $deb in *-dbgsym_*) continue ;; esac
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = foreign ] || fail "$(basename "$deb"): not Multi-Arch: foreign"
done

if [ "$gui" = ON ]; then
  window=$(check_contents hidfw "$expected/files-window.txt") || exit 1
  version=$(dpkg-deb -f "$window" Version)
  depends=$(dpkg-deb -f "$window" Depends)
  for wanted in "hidfw-cli (= $version)" fonts-liberation2 qt6-qpa-plugins libqt6widgets6; do
    must_have "hidfw Depends" "$depends" "*$wanted*"
  done
fi

for part in .dsc .orig.tar.xz .debian.tar.xz; do
  ls "$packages"/hidfw_*"$part" > /dev/null 2>&1 || fail "the source package has no $part"
done

command -v lintian >/dev/null 2>&1 || fail "lintian is not installed (scripts/install-deps.sh tests)"
# shellcheck disable=SC2086
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$packages"/hidfw_*.changes \
  > "$work/lintian" 2>&1 || { cat "$work/lintian" >&2; fail "lintian reports the packages"; }
cat "$work/lintian"
echo "deb: ok"
