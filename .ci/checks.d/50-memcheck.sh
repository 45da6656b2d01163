#!/usr/bin/env bash
# The follow, run-sequence and randomized output tests, and a few output
# tests, with every lorp under valgrind: no invalid access, no leak.  A
# subset, to keep it to a minute or two on two cores; tests/memcheck.sh
# without a pattern runs more.
set -euo pipefail
LORP_RANDOM_CASES=6 bash tests/memcheck.sh build \
  '^(Follow|FollowName|RunSequence|RandomCrossCheck)\.|^Output\.(Headers|FailingOperandsAreReportedAndTheOthersShown|LostOutputOnAFullDevice|StandardInputQuotedInDiagnostics|FromALineWhoseLastSkippedNewlineEndsABlock|RedirectedInputAlreadyAtItsEnd)$'
