#!/usr/bin/env bash
# A bounded fuzzing campaign: builds the libFuzzer targets with clang in their
# own build directory and runs each for a fixed time, starting from the
# checked-in corpus.
#
#   fuzz/run.sh [SECONDS_PER_TARGET [TARGET...]]
#
# SECONDS_PER_TARGET defaults to 60; targets default to all of them
# (xstrtol xstrtod quotearg argmatch).  Environment:
#   LORP_FUZZ_BUILD  build directory (default build-fuzz)
#   LORP_FUZZ_JOBS   targets run at once (default: the number of cores)
# New inputs go to $LORP_FUZZ_BUILD/campaign/corpus/<target>, crash inputs
# to $LORP_FUZZ_BUILD/campaign/artifacts/<target>; the checked-in corpus is
# only read.  Prints the executions of each target and exits 1 when any
# target found a crash (replay one with: <binary> <crash file>).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(xstrtol xstrtod quotearg argmatch)
[[ $seconds =~ ^[0-9]+$ ]] || { echo "run.sh: bad number of seconds: $seconds" >&2; exit 2; }

build=${LORP_FUZZ_BUILD:-build-fuzz}
jobs=${LORP_FUZZ_JOBS:-$(nproc)}

if [[ ! -f $build/CMakeCache.txt ]]; then
  mkdir -p "$build"
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DLORP_FUZZ=ON \
    -DLORP_BUILD_TESTS=OFF -DLORP_WERROR=ON > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
fi
cmake --build "$build" --target fuzz

campaign=$build/campaign
mkdir -p "$campaign"

run_target () {
  local t=$1
  local bin=$build/fuzz/fuzz_$t
  local corpus=$campaign/corpus/$t artifacts=$campaign/artifacts/$t/
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*
  # -timeout and -rss_limit_mb turn a hang or a runaway allocation into a
  # finding instead of a stuck campaign.
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$corpus" "fuzz/corpus/$t" > "$campaign/$t.log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  [[ -f fuzz/${t}_fuzz.cpp ]] || { echo "run.sh: no target $t" >&2; exit 2; }
  run_target "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
for t in "${targets[@]}"; do
  log=$campaign/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  crashes=$(find "$campaign/artifacts/$t" -type f | wc -l)
  printf '%-9s %10s executions in %s s, %s new inputs, %s crashes\n' \
    "$t" "${execs:-?}" "$seconds" "$(find "$campaign/corpus/$t" -type f | wc -l)" "$crashes"
  if ((crashes)) || [[ -z $execs ]]; then
    status=1
    echo "--- $log (last lines)" >&2
    sed -n '/ERROR\|==[0-9]*==\|^[a-z]*: /,$p' "$log" | head -n 60 >&2
    find "$campaign/artifacts/$t" -type f -printf 'reproducer: %p\n' >&2
  fi
done
exit $status
