#!/bin/sh
# Gives a copy of debian/ a vendor's package names and version, from the build settings that
# packaging/build-deb.sh was given (the others are left to cmake):
#   -DHIDFW_PACKAGE_NAME_SUFFIX=-acme  hidfw-cli-acme and hidfw-acme (source hidfw-acme), each in
#                                      conflict with the project's package of the same files
#   -DHIDFW_VERSION_SUFFIX=+acme1      version <version>-1+acme1
#   packaging/vendor-debian.sh <debian folder> [-DNAME=VALUE ...]
set -eu
debian=$1
shift
suffix='' version_suffix=''
for setting in "$@"; do
  case $setting in
    -DHIDFW_PACKAGE_NAME_SUFFIX=*) suffix=${setting#*=} ;;
    -DHIDFW_VERSION_SUFFIX=*) version_suffix=${setting#*=} ;;
  esac
done
for value in "$suffix" "$version_suffix"; do
  case $value in
    *[!a-z0-9A-Z.+~-]*) echo "vendor-debian.sh: '$value' is not a package name or version suffix" >&2; exit 2 ;;
  esac
done
[ -n "$suffix$version_suffix" ] || exit 0

if [ -n "$suffix" ]; then
  sed -i -e "s/^Source: hidfw\$/Source: hidfw$suffix/" \
    -e "s/^Package: hidfw-cli\$/Package: hidfw-cli$suffix\nConflicts: hidfw-cli/" \
    -e "s/^Package: hidfw\$/Package: hidfw$suffix\nConflicts: hidfw/" \
    -e "s/hidfw-cli (= /hidfw-cli$suffix (= /" "$debian/control"
  for package in hidfw-cli hidfw; do
    for file in "$debian/$package".*; do
      [ -e "$file" ] || continue
      sed -i -e "s/^$package: /$package$suffix: /; s|/doc/$package/|/doc/$package$suffix/|" \
        -e "s/hidfw-station/hidfw$suffix-station/g; s|/etc/hidfw/|/etc/hidfw$suffix/|g" "$file"
      mv "$file" "$debian/$package$suffix.${file##*/$package.}"
    done
  done
  sed -i "s/^hidfw source: /hidfw$suffix source: /" "$debian/source/lintian-overrides"
fi

# lintian takes a version with a suffix for no first upload: its override would be left unused.
[ -z "$version_suffix" ] || rm -f "$debian"/*.lintian-overrides
# The top entry becomes the vendor's: its package and version, the same changes and date (the same
# SOURCE_DATE_EPOCH).
version=$(dpkg-parsechangelog -l "$debian/changelog" -S Version)
sed -i "1s/^hidfw ($version) /hidfw$suffix ($version$version_suffix) /" "$debian/changelog"
