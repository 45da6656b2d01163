#!/usr/bin/env bash
# Long soak runs of following by name (the ctest targets soak_rotation,
# soak_fast_logrotate and soak_many_files are their short versions).
#
#   tests/soak.sh [SECONDS [BUILD_DIR]]
#
# SECONDS (default 600) is the length of the rotation soak; the fast
# logrotate soak writes 300 lines for each of its seconds, and the
# many-files soak gets a tenth of it.  BUILD_DIR defaults to build.
# LORP_SOAK_SEED changes the random seed; LORP_SOAK_KEEP=DIR keeps lorp's
# output and the log's contents there for a post-mortem.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=${2:-build}
cmake --build "$build" --target soak lorp
"$build/tests/soak" rotation "$seconds"
"$build/tests/soak" fast-logrotate "$((seconds * 300))"
"$build/tests/soak" many 200 "$((seconds / 10 > 5 ? seconds / 10 : 5))"
