#!/usr/bin/env bash
# The builds a distribution makes besides this machine's own, each built and
# tested whole, after the main suites: 32-bit x86 (run here directly),
# 64-bit big-endian s390x (run under qemu-user) and the build without the
# Linux-only calls.  Under qemu the follow tests run once, in lorp's default
# mode: their second round in the polling mode (polling.*) and the soaks
# are left to the native builds, which exercise the same code.
#
#   bash .ci/checks.d/90-cross.sh [i686] [s390x] [portable]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/../.."

builds=("$@")
((${#builds[@]})) || builds=(i686 s390x portable)

for name in "${builds[@]}"; do
  case $name in
    i686) config=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake) skip=() ;;
    s390x) config=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake)
           skip=(-E '^polling\.|^soak_') ;;
    portable) config=(-DLORP_PORTABLE=ON) skip=() ;;
    *) echo "unknown build: $name (i686, s390x or portable)" >&2; exit 2 ;;
  esac
  start=$SECONDS
  echo "+ build-$name"
  cmake -S . -B "build-$name" -G Ninja -DLORP_WERROR=ON "${config[@]}"
  cmake --build "build-$name"
  ctest --test-dir "build-$name" --output-on-failure "${skip[@]}"
  echo "build-$name: built and tested in $((SECONDS - start)) s"
done
