#!/bin/sh
# Installs the hidfw-cli package alone, with apt, into a fresh Debian 12 root made by mmdebstrap,
# as a new user of a headless bench would, and checks that
#   - no Qt package comes with it,
#   - "hidfw-cli --simulate upgrade" runs to the end as a normal user,
#   - "apt purge" takes everything away again: no file is left that was not there before.
#
#   packaging/check-clean-install.sh [folder with the .deb files]   (default: build-package/packages)
#
# Needs root, mmdebstrap and the Debian mirror ($HIDFW_DEBIAN_MIRROR, by default
# http://deb.debian.org/debian); exits 77 (skipped) without root or mmdebstrap. About half a minute.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
packages=${1:-$top/build-package/packages}
mirror=${HIDFW_DEBIAN_MIRROR:-http://deb.debian.org/debian}
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (it makes a chroot): skipped"; exit 77; }
command -v mmdebstrap >/dev/null 2>&1 || { echo "mmdebstrap is not installed: skipped"; exit 77; }
deb=$(ls "$packages"/hidfw-cli_*.deb) || fail "no hidfw-cli package in $packages"

work=$(mktemp -d)
root=$work/root
cleanup() {
  mountpoint -q "$root/proc" 2>/dev/null && umount "$root/proc"
  rm -rf "$work"
}
trap cleanup EXIT
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

echo "Making a Debian 12 root from $mirror ..."
mmdebstrap --quiet --variant=apt bookworm "$root" "$mirror"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
in_root apt-get update -qq
echo "bench:x:1000:1000:Bench user:/home/bench:/bin/sh" >> "$root/etc/passwd"
echo "bench:x:1000:" >> "$root/etc/group"
mkdir -p "$root/home/bench" && chown 1000:1000 "$root/home/bench"

# Every path but apt's and dpkg's own records, caches and logs, and the temporary folders.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./run -o -path ./tmp -o -path ./var/tmp \
      -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) \
      -prune -o -print) | LC_ALL=C sort
}
installed() { in_root dpkg-query -W -f '${Package}\n' | LC_ALL=C sort; }
installed > "$work/packages-clean"

# What the package needs comes first, so that what the package itself leaves can be told apart
# from what its dependencies' scripts leave (udev adds system groups, for instance).
needs=$(dpkg-deb -f "$deb" Depends Recommends | sed 's/^[A-Za-z-]*: //' | tr ',' '\n' |
  sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep -v '^$' | tr '\n' ' ')
# shellcheck disable=SC2086
in_root apt-get install -y -q $needs > "$work/needs.log" 2>&1 ||
  { cat "$work/needs.log" >&2; fail "apt cannot install what hidfw-cli needs: $needs"; }
snapshot > "$work/before"

cp "$deb" "$root/tmp/"
in_root apt-get install -y -q "/tmp/$(basename "$deb")" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt cannot install $(basename "$deb")"; }
installed > "$work/packages-after"
LC_ALL=C comm -13 "$work/packages-clean" "$work/packages-after" > "$work/pulled"
echo "hidfw-cli comes with $(($(wc -l < "$work/pulled") - 1)) packages:" $(grep -vx hidfw-cli "$work/pulled")
grep -i qt "$work/pulled" && fail "installing hidfw-cli pulled Qt"

chroot --userspec=1000:1000 "$root" env -i PATH=/usr/bin:/bin HOME=/home/bench \
  hidfw-cli -q --simulate upgrade || fail "'hidfw-cli --simulate upgrade' failed as a normal user"
in_root dpkg -L hidfw-cli > "$work/owned"

in_root apt-get purge -y -q hidfw-cli > "$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "apt cannot purge hidfw-cli"; }
grep -iE 'warning|not empty' "$work/purge.log" && fail "apt purge warned"
in_root dpkg-query -W -f '${Package} ${Status}\n' hidfw-cli 2>/dev/null &&
  fail "dpkg still knows hidfw-cli after the purge"
while read -r path; do
  [ -d "$root$path" ] && continue  # folders such as /usr/bin that other packages share
  [ -e "$root$path" ] && fail "$path is left after the purge"
done < "$work/owned"
snapshot > "$work/after"
LC_ALL=C comm -3 "$work/before" "$work/after" > "$work/changed"
[ -s "$work/changed" ] && { cat "$work/changed" >&2; fail "the purge left these behind or took them"; }
echo "clean install: ok"
