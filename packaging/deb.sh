#!/usr/bin/env bash
# Build the Debian package fernbox_<version>_<arch>.deb.
# Usage: packaging/deb.sh [BUILD_DIR]      (default: build-deb in the tree)
#
# The package gets a build of its own, configured for /usr, whatever prefix
# the developer's build uses: the catalogue directory is compiled into the
# program.  Only what the package holds is built (no tests), with Debian's
# compiler flags (dpkg-buildflags, all hardening on).  The result depends on
# the commit alone: SOURCE_DATE_EPOCH, unless set, is the commit's time, a
# build for /usr maps the tree's path out of what the compiler embeds, and
# gzip keeps no names or times.  Prints the path of the package.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-deb}
case $build in /*) ;; *) build=$PWD/$build ;; esac
die () { echo "deb.sh: $*" >&2; exit 1; }
command -v dpkg-buildflags > /dev/null || die "dpkg-buildflags not found (Debian's dpkg-dev)"
command -v dpkg-shlibdeps > /dev/null || die "dpkg-shlibdeps not found (Debian's dpkg-dev)"

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2> /dev/null) \
    || die "not a git checkout: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH

# CMake reads no CPPFLAGS: they go with the compiler flags.
flag () { (cd "$top" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
export CFLAGS="$(flag CFLAGS) $(flag CPPFLAGS)"
export CXXFLAGS="$(flag CXXFLAGS) $(flag CPPFLAGS)"
export LDFLAGS="$(flag LDFLAGS)"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DLORP_LOCALEDIR= -DLORP_BUILD_TESTS=OFF > /dev/null
cmake --build "$build"
rm -f "$build"/fernbox_*.deb
(cd "$build" && cpack -G DEB > /dev/null)
deb=$(find "$build" -maxdepth 1 -name 'fernbox_*.deb')
[[ -n $deb ]] || die "cpack made no package"
echo "$deb"
