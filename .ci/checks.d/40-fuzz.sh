#!/usr/bin/env bash
# A short fuzzing campaign over the number parsers, the quoting and the
# keyword matching: 30 s per target, two or more targets at a time.  A crash
# fails the check and its reproducer is listed.
set -euo pipefail
bash fuzz/run.sh 30
