#!/usr/bin/env bash
# The builds a distribution makes besides this machine's own, each built and
# tested whole, after the main suites: 32-bit x86 (run here directly),
# 64-bit big-endian s390x (run under qemu-user) and the build without the
# Linux-only calls (with Debian's compiler flags).  Under qemu the follow
# tests run once, in lorp's default mode: their second round in the polling
# mode (polling.*) and the soaks are left to the native builds, which
# exercise the same code; the i686 build leaves out the soaks, the portable
# build the polling round (it polls in every round).
#
# For i686 and s390x the Debian package is cross-built too, the Debian way
# (dpkg-buildpackage -a ARCH -Pcross,nocheck): its Architecture and its
# Depends must be those of the program inside, and the CLI tests of the
# cross build run against the /usr/bin/lorp unpacked from it.
#
#   bash .ci/checks.d/90-cross.sh [i686] [s390x] [portable]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/../.."

builds=("$@")
((${#builds[@]})) || builds=(i686 s390x portable)
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
fail () { echo "cross check: $*" >&2; exit 1; }

# What a cross package needs: the architecture known to dpkg, its
# crossbuild-essential, and its C library and C++ runtime, for
# dpkg-shlibdeps and for running the programs.  An archive may lack the
# target's libc6 at this machine's version (bookworm-security has no
# s390x); the package build then takes the cross toolchain's copy.
install_cross ()
{
  local arch=$1 missing=() pkg
  if ! grep -qx "$arch" <<< "$(dpkg --print-foreign-architectures)"; then
    "${as_root[@]}" dpkg --add-architecture "$arch"
    "${as_root[@]}" apt-get update -qq
  fi
  for pkg in "crossbuild-essential-$arch" "libc6:$arch" "libstdc++6:$arch"; do
    dpkg-query -W -f='${Status}' "$pkg" 2> /dev/null | grep -q 'install ok installed' \
      || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq \
    --no-install-recommends "crossbuild-essential-$arch" > "$work/apt.log" 2>&1 \
    || { cat "$work/apt.log" >&2; fail "cannot install crossbuild-essential-$arch"; }
  if ! DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq \
         --no-install-recommends "libc6:$arch" "libstdc++6:$arch" > "$work/apt.log" 2>&1; then
    echo "cross check: libc6:$arch and libstdc++6:$arch are not installable here; using the cross toolchain's"
  fi
}

# cross_package NAME ARCH MACHINE CLASS: build the package, check it, and
# unpack it into $work/NAME.
cross_package ()
{
  local name=$1 arch=$2 machine=$3 class=$4 deb control root header env=()
  install_cross "$arch"
  # Without the multiarch libc6:ARCH, dpkg-shlibdeps looks in the cross
  # toolchain's library directory.
  dpkg-query -W -f='${Status}' "libc6:$arch" 2> /dev/null | grep -q 'install ok installed' \
    || env=(LD_LIBRARY_PATH="/usr/$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE 2> /dev/null)/lib")
  env+=(DEB_BUILD_OPTIONS="parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
  deb=$(env "${env[@]}" packaging/deb.sh "$work/deb-$name" -a "$arch" -Pcross,nocheck -us -uc -b \
          2> "$work/deb-$name.log") || { cat "$work/deb-$name.log" >&2; fail "the $arch package did not build"; }
  control=$(dpkg-deb --field "$deb" Architecture Depends)
  grep -qx "Architecture: $arch" <<< "$control" || fail "$deb: $control"
  grep -q '^Depends: .*\blibc6 (>= [0-9.]*)' <<< "$control" || fail "$deb: $control"
  # The shared C++ runtime, as in the native package; the cross toolchain's
  # shlibs file (libstdc++6-ARCH-cross, where it stands in for the target's)
  # names it without a version.
  grep -Eq '^Depends: .*\blibstdc\+\+6( \(>= [0-9.]+\))?(,|$)' <<< "$control" || fail "$deb: $control"
  if grep -q ':[a-z0-9]' <<< "$(sed -n 's/^Depends: //p' <<< "$control")"; then
    fail "$deb has an architecture-qualified dependency: $control"
  fi
  root=$work/$name
  dpkg-deb --extract "$deb" "$root"
  header=$(readelf -h "$root/usr/bin/lorp")
  grep -q "Class: *$class" <<< "$header" || fail "$deb holds a program of another class: $header"
  grep -q "Machine: *$machine" <<< "$header" || fail "$deb holds a program for another machine: $header"
  echo "$(basename "$deb"): $(tr '\n' ' ' <<< "$control")"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The native builds run the model of following by name in full; here a
# few of its seeds besides the fixed cases.
export LORP_MODEL_CASES=3
for name in "${builds[@]}"; do
  case $name in
    # The soaks and the model of following by name test timing, which a
    # word size does not change.
    # Built in like the package (POSIX 2008), whose lorp runs their CLI
    # tests, which check the built-in version.
    i686) config=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake -DLORP_DEFAULT_POSIX2_VERSION=200809)
          skip='^soak_|/Model_'
          package=(i386 'Intel 80386' ELF32) ;;
    s390x) config=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake -DLORP_DEFAULT_POSIX2_VERSION=200809)
           skip='^polling\.|^soak_'
           package=(s390x 'IBM S/390' ELF64) ;;
    # With Debian's compiler flags (dpkg-buildflags: _FORTIFY_SOURCE, the
    # stack protector), which the package check's builds leave the tests
    # without.
    portable) config=(-DLORP_PORTABLE=ON
                      "-DCMAKE_CXX_FLAGS=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
                      "-DCMAKE_EXE_LINKER_FLAGS=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)")
              # Without the kernel's reports every round polls already:
              # the second, polling round would repeat the first.
              skip='^polling\.' package=() ;;
    *) echo "unknown build: $name (i686, s390x or portable)" >&2; exit 2 ;;
  esac
  start=$SECONDS
  echo "+ build-$name"
  cmake -S . -B "build-$name" -G Ninja -DLORP_WERROR=ON "${config[@]}"
  cmake --build "build-$name"
  if ! ((${#package[@]})); then
    ctest --test-dir "build-$name" --output-on-failure -E "$skip"
    echo "build-$name: built and tested in $((SECONDS - start)) s"
    continue
  fi
  # The CLI tests of a cross build run once, against the lorp of its
  # package (in parallel, and under the emulator for s390x, as ctest runs
  # them: the test program starts the lorp it is given the same way); the
  # other tests with the build's own.
  cli=$(ctest --test-dir "build-$name" --show-only=json-v1 | python3 -c '
import json, re, sys
names = [t["name"] for t in json.load(sys.stdin)["tests"]
         if any(w.endswith("/cli_tests") for w in t.get("command", []))]
print("^(" + "|".join(re.sub(r"([][.*+?^$()|\\])", r"\\\1", n) for n in names) + ")$")')
  [[ $cli != '^()$' ]] || fail "build-$name has no CLI tests"
  ctest --test-dir "build-$name" --output-on-failure -E "$skip|$cli"
  echo "build-$name: built and tested in $((SECONDS - start)) s"

  start=$SECONDS
  cross_package "$name" "${package[@]}"
  LORP_TEST_BINARY=$work/$name/usr/bin/lorp ctest --test-dir "build-$name" \
    --output-on-failure -R "$cli" -E "$skip" > "$work/cli.log" 2>&1 \
    || { cat "$work/cli.log" >&2; fail "the CLI tests failed against the $name package's lorp"; }
  grep 'tests passed' "$work/cli.log"
  echo "build-$name: package built and its lorp tested in $((SECONDS - start)) s"
done
