#!/usr/bin/env bash
# CLI tests with every lorp they start run under valgrind's memcheck: no
# invalid access, no use of uninitialised memory, no leak.
#
#   tests/memcheck.sh [BUILD_DIR [CTEST_REGEX]]
#
# BUILD_DIR (default build) must be a plain build, not a sanitized one.
# CTEST_REGEX picks the tests (default: the output, option, obsolete-syntax,
# run-sequence and following suites; '.' for all of them, though tests that
# bound a wait to a few seconds may miss it under valgrind).  Each
# lorp writes its report to a log of its own; any error or leak fails the
# run and its log is shown.  Memory that stays reachable until exit (the
# operand records, the quoting slots) is by design and not reported.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
regex=${2:-'^(Output|Output/EveryCount|OptionErrors|Accepted|OptionWarnings|Obsolete|RunSequence|Follow|FollowName)\.'}

command -v valgrind > /dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 1; }
if grep -q '^LORP_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2> /dev/null; then
  echo "memcheck: $build is a sanitized build; valgrind needs a plain one" >&2
  exit 1
fi
cmake --build "$build" --target lorp cli_tests

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Tests that drop privileges run lorp as nobody, which must reach the
# wrapper and write its log.
chmod 755 "$work"
mkdir -m 755 "$work/bin"
mkdir -m 1777 "$work/logs"
real_dir=$(cd "$build" && pwd)

# valgrind shows its client the path it was given as argv[0], and the tests
# expect lorp's messages to begin with the name they ran it by.  So the
# tests run it by the bare name "lorp", found in PATH as this wrapper, and
# the wrapper hands valgrind the same bare name, found in PATH as the real
# binary.
cat > "$work/bin/lorp" << EOF
#!/bin/sh
PATH='$real_dir':"\$PATH"
exec valgrind --leak-check=full --show-leak-kinds=definite,indirect,possible \\
  --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \\
  --error-exitcode=99 --log-file='$work/logs/vg.%p' lorp "\$@"
EOF
chmod 755 "$work/bin/lorp"

status=0
LORP_TEST_BINARY=lorp PATH="$work/bin:$PATH" \
  ctest --test-dir "$build" -R "$regex" -j "$(nproc)" --output-on-failure \
  || status=1

runs=0 checked=0 bad=0
for log in "$work"/logs/vg.*; do
  [[ -e $log ]] || continue
  runs=$((runs + 1))
  # A run killed with SIGKILL never gets to its summary.
  summary=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log")
  [[ -n $summary ]] || continue
  checked=$((checked + 1))
  if ((summary != 0)); then
    bad=$((bad + 1))
    echo "--- $log" >&2
    cat "$log" >&2
  fi
done
echo "memcheck: $runs runs of lorp, $checked reached their summary, $bad with errors"
((runs > 0)) || { echo "memcheck: lorp never ran under valgrind" >&2; exit 1; }
((bad == 0)) || status=1
exit $status
