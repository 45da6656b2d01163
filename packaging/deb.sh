#!/usr/bin/env bash
# Build the Debian packages of this tree with dpkg-buildpackage, as a
# distribution does (debian/), and print the path of the binary package.
# Usage: packaging/deb.sh [OUTPUT_DIR [dpkg-buildpackage option]...]
#        (default OUTPUT_DIR: build-deb in the tree; default options: -us -uc)
#
#   deb=$(packaging/deb.sh)                       fernbox_<version>_<arch>.deb
#   packaging/deb.sh build-i386 -a i386 -Pcross,nocheck -b
#
# dpkg-buildpackage writes its results beside the source tree, so the
# tree's files (those git tracks and any new ones it does not ignore) are
# copied to OUTPUT_DIR/fernbox first and built there; the source package,
# the .changes, the -dbgsym package and the build log land in OUTPUT_DIR.
# Everything but the final path goes to standard error.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build-deb}
(($#)) && shift
options=("$@")
((${#options[@]})) || options=(-us -uc)
die () { echo "deb.sh: $*" >&2; exit 1; }
command -v dpkg-buildpackage > /dev/null || die "dpkg-buildpackage not found (Debian's dpkg-dev)"
command -v dh > /dev/null || die "dh not found (Debian's debhelper)"

mkdir -p "$out"
out=$(cd "$out" && pwd)
tree=$out/fernbox
rm -rf "$tree"
mkdir "$tree"
(cd "$top" && git ls-files -z --cached --others --exclude-standard \
  | xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' _ \
  | tar --null --files-from=- -cf -) | tar -xf - -C "$tree"

version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
for o in "${options[@]}"; do
  case $o in -a?*) arch=${o#-a} ;; --host-arch=*) arch=${o#--host-arch=} ;; esac
done
prev=
for o in "${options[@]}"; do
  [[ $prev == -a || $prev == --host-arch ]] && arch=$o
  prev=$o
done
rm -f "$out/fernbox_${version}_$arch.deb"
(cd "$tree" && dpkg-buildpackage "${options[@]}") >&2 || die "dpkg-buildpackage failed"
deb=$out/fernbox_${version}_$arch.deb
[[ -f $deb ]] || die "dpkg-buildpackage made no $deb"
echo "$deb"
