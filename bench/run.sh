#!/usr/bin/env bash
# Benchmarks lorp against what this machine itself can do: every case runs
# next to its floor in the same hyperfine run, and one table of ratios comes
# out at the end.  See bench/README.md.
set -euo pipefail

usage ()
{
  cat <<'EOF'
Usage: bench/run.sh [OPTION]...
Build lorp (build-bench/), make the data sets (bench/data/), run the cases
next to their floors and print one table of ratios.

  -q, --quick        small data sets and few runs, to try the harness out
  -c, --cases LIST   run only these cases, comma-separated, from
                     1 2 3 4 5 6 7 R L B A (default: all)
      --lorp PATH    measure this lorp binary; do not build
      --base PATH    measure this second lorp binary (an earlier build) in
                     the same runs; its ratios fill the "before" column
      --base-rev REV build git revision REV in bench/data/base-REV/ and
                     measure it as with --base
      --preload LIB  case A: the fault library that fakes a remote file
                     system, with --remote-rule RULE (its LORP_FAULT
                     rules, {dir} for the remote directory)
      --no-verify    do not check lorp's output before timing it
  -h, --help         show this text

Cases: 1 start-up (-n 10 of a 64 GiB sparse and a 1 MiB file), 2 bulk copy
(-c +1 to /dev/null, a file, a pipe), 3 -n 10 through a pipe, 4 -n +1000000,
5 peak memory from a pipe (also from writers of 512 B, 4 KiB and 64 KiB
chunks), 6 following (latency and idle CPU, both modes),
7 one busy log among many followed files (CPU, latency, idle CPU),
R fast rotation (lines lost, delay of a new file, descriptors, messages,
also with links and directories changed; CPU under unrelated churn beside
a symlinked name; its own tables, bench/rotation.py), L very long lines
(extra, no goal), B one busy log next to minimal followers, and quiet
files among unrelated churn (bench/busy_log.py), A quiet files at rest,
local and on a faked remote file system (bench/at_rest.py; about 15
minutes, 1.5 in quick mode).
Results: bench/data/results/latest/ (hyperfine JSON, logs, table.txt).
EOF
}

quick=false
cases="1,2,3,4,5,6,7,R,L,B,A"
lorp=""
base=""
base_rev=""
verify=true
preload=""
remote_rule=""
while [ $# -gt 0 ]; do
  case $1 in
    -q | --quick) quick=true ;;
    -c | --cases)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      cases=$2
      shift
      ;;
    --cases=*) cases=${1#--cases=} ;;
    --lorp)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      lorp=$2
      shift
      ;;
    --lorp=*) lorp=${1#--lorp=} ;;
    --base | --base-rev)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      if [ "$1" = --base ]; then base=$2; else base_rev=$2; fi
      shift
      ;;
    --base=*) base=${1#--base=} ;;
    --base-rev=*) base_rev=${1#--base-rev=} ;;
    --preload | --remote-rule)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      if [ "$1" = --preload ]; then preload=$2; else remote_rule=$2; fi
      shift
      ;;
    --preload=*) preload=${1#--preload=} ;;
    --remote-rule=*) remote_rule=${1#--remote-rule=} ;;
    --no-verify) verify=false ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

IFS=, read -r -a picked <<< "$cases"
for c in "${picked[@]}"; do
  case $c in
    1 | 2 | 3 | 4 | 5 | 6 | 7 | R | L | B | A) ;;
    *) echo "bench/run.sh: unknown case '$c'" >&2; usage >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$root/bench
data=$bench/data
bin=$data/bin
build=$root/build-bench
tool=$bench/tool.py

say () { printf '%s\n' "$*" >&2; }
die () { say "bench/run.sh: $*"; exit 1; }

want_case () { [[ ",$cases," == *",$1,"* ]]; }

# Sizes and run counts.  The full run stays within ten minutes here.
if $quick; then
  big_size=$((256 << 20)) long_size=$((16 << 20))
  long_min=$((256 << 10)) long_max=$((1536 << 10))
  startup_rounds=2 startup_runs=20 startup_warmup=5
  bulk_rounds=1 bulk_runs=3 rss_runs=1
  latency_samples=5 idle_seconds=3
  busy_counts="1 100 1000" busy_seconds=2 many_files=1000
  busy_log_opts=(--rounds 1 --seconds 1 --churn-seconds 1)
  at_rest_opts=(--quick)
else
  big_size=$((2 << 30)) long_size=$((80 << 20))
  long_min=$((1 << 20)) long_max=$((7 << 20))
  # Start-up runs are short: many small rounds put the commands close
  # together in time, so that a change of load falls on all of them.
  startup_rounds=20 startup_runs=25 startup_warmup=5
  bulk_rounds=2 bulk_runs=5 rss_runs=3
  latency_samples=30 idle_seconds=10
  busy_counts="1 100 1000 10000" busy_seconds=5 many_files=10000
  busy_log_opts=(--rounds 3 --seconds 2.5 --churn-seconds 5)
  at_rest_opts=()
fi
busy_rates="1000 20000"
small_size=$((1 << 20))
if [ $((big_size >> 30 << 30)) -eq "$big_size" ]; then
  big_label="$((big_size >> 30)) GiB"
else
  big_label="$((big_size >> 20)) MiB"
fi
sparse_hole=$((64 << 30))
idle_files=1000
skip_lines=1000000   # case 4: -n +1000000
keep_lines=1000000   # case 5: -n 1000000
keep_bytes=$((500 << 20))  # case 5: -c 500M
rss_allowance_mib=4  # the "few MiB" of case 5's goal

# --- tools -----------------------------------------------------------------

need_packages=()
command -v hyperfine > /dev/null || need_packages+=(hyperfine)
[ -x /usr/bin/time ] || need_packages+=(time)
command -v cmp > /dev/null || need_packages+=(diffutils)
command -v cc > /dev/null || need_packages+=(gcc)
command -v python3 > /dev/null || need_packages+=(python3)
if want_case R && ! command -v logrotate > /dev/null \
     && [ ! -x /usr/sbin/logrotate ]; then
  need_packages+=(logrotate)
fi
if [ -z "$lorp" ] || [ -n "$base_rev" ]; then
  command -v cmake > /dev/null || need_packages+=(cmake)
  command -v ninja > /dev/null || need_packages+=(ninja-build)
  command -v g++ > /dev/null || need_packages+=(g++)
fi
if [ ${#need_packages[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get > /dev/null; then
    say "installing ${need_packages[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq "${need_packages[@]}" > /dev/null 2>&1 \
      || { apt-get update -qq > /dev/null 2>&1 \
             && apt-get install -y -qq "${need_packages[@]}" > /dev/null; } \
      || die "could not install ${need_packages[*]}"
  else
    die "please install: ${need_packages[*]} (e.g. sudo apt-get install ${need_packages[*]})"
  fi
fi

# --- lorp and the helper programs ------------------------------------------

mkdir -p "$data"
if [ -z "$lorp" ]; then
  say "building lorp in $build"
  { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLORP_BUILD_TESTS=OFF && cmake --build "$build" --target lorp -j4; } \
    > "$data/build.log" 2>&1 \
    || { cat "$data/build.log" >&2; die "the build of lorp failed"; }
  lorp=$build/lorp
fi
[ -x "$lorp" ] || die "$lorp: not an executable"
lorp=$(cd "$(dirname "$lorp")" && pwd)/$(basename "$lorp")

# The binary to compare with: built from a revision of this repository
# (exported with git archive, so that the working tree and its worktree
# list stay as they are), or given.
base_label=""
if [ -n "$base_rev" ]; then
  [ -z "$base" ] || die "--base and --base-rev exclude each other"
  short=$(git -C "$root" rev-parse --short "$base_rev^{commit}") \
    || die "$base_rev: no such revision"
  base_dir=$data/base-$short
  if [ ! -x "$base_dir/build/lorp" ]; then
    say "building lorp at $short in $base_dir"
    rm -rf "$base_dir"
    mkdir -p "$base_dir/src"
    { git -C "$root" archive "$short" | tar -x -C "$base_dir/src" \
        && cmake -S "$base_dir/src" -B "$base_dir/build" -G Ninja \
             -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORP_BUILD_TESTS=OFF \
        && cmake --build "$base_dir/build" --target lorp -j4; } \
      > "$data/build-base.log" 2>&1 \
      || { cat "$data/build-base.log" >&2; die "the build of $short failed"; }
  fi
  base=$base_dir/build/lorp
  base_label="$base (commit $short)"
elif [ -n "$base" ]; then
  [ -x "$base" ] || die "$base: not an executable"
  base=$(cd "$(dirname "$base")" && pwd)/$(basename "$base")
  base_label=$base
fi

mkdir -p "$bin"
for prog in gen floor follow_probe chunked_write; do
  # The probe also includes the follower's start.
  if [ ! -x "$bin/$prog" ] || [ "$bench/$prog.c" -nt "$bin/$prog" ] \
       || [ "$bench/follower_child.h" -nt "$bin/$prog" ]; then
    cc -O2 -Wall -Wextra -o "$bin/$prog" "$bench/$prog.c" \
      || die "could not compile $prog.c"
  fi
done

# --- data sets ---------------------------------------------------------------

# make_text FILE SIZE MIN MAX SEED: generated once, kept while its size fits.
make_text ()
{
  local file=$1 size=$2
  if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne "$size" ] \
     || [ "$bin/gen" -nt "$file" ]; then
    say "making $(basename "$file")"
    "$bin/gen" "$file.tmp" "$size" "$3" "$4" "$5"
    mv "$file.tmp" "$file"
  fi
}

big=$data/lines-$((big_size >> 20))M.txt
long=$data/long-lines-$((long_size >> 20))M.txt
small=$data/lines-1M.txt
sparse=$data/sparse-64G.txt
sparse_tail=$data/sparse-tail.txt
make_text "$big" "$big_size" 40 120 1
make_text "$long" "$long_size" "$long_min" "$long_max" 2
make_text "$small" "$small_size" 40 120 3
make_text "$sparse_tail" 8192 40 120 4
if [ ! -f "$sparse" ] \
   || [ "$(stat -c %s "$sparse")" -ne $((sparse_hole + 8192)) ] \
   || [ "$sparse_tail" -nt "$sparse" ]; then
  say "making $(basename "$sparse")"
  rm -f "$sparse"
  truncate -s "$sparse_hole" "$sparse"
  cat "$sparse_tail" >> "$sparse"
fi
sparse_blocks=$(stat -c %b "$sparse")
[ "$sparse_blocks" -lt 1024 ] \
  || say "warning: $sparse is not sparse here ($sparse_blocks blocks)"

# --- results -------------------------------------------------------------------

stamp=$(date +%Y%m%d-%H%M%S)
results=$data/results/$stamp
mkdir -p "$results"
ln -sfn "$stamp" "$data/results/latest"
rows=$results/rows.tsv
log=$results/hyperfine.log
: > "$rows"
: > "$log"

row () { (IFS=$'\t'; printf '%s\n' "$*") >> "$rows"; }

{
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | sed -n 1p)
  mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
  fs=$(df --output=fstype "$data" | sed -n 2p)
  rev=$(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo unknown)
  if [ -n "$(git -C "$root" status --porcelain -- src lib 2> /dev/null)" ]; then
    rev="$rev (with uncommitted changes)"
  fi
  mode=full
  $quick && mode=quick
  echo "lorp benchmark, $mode run, $(date '+%Y-%m-%d %H:%M')"
  echo "machine: $(nproc) CPUs, ${cpu:-unknown CPU}, $mem RAM," \
    "$(uname -s) $(uname -r) $(uname -m); data on $fs"
  echo "lorp: $lorp at $rev; $(hyperfine --version)"
  [ -z "$base_label" ] || echo "before: $base_label"
  echo "locale: LANG=${LANG-} LC_ALL=${LC_ALL-} (case 1 pays for loading it)"
  echo "data: $(basename "$big") ($((big_size >> 20)) MiB of ~80-byte lines)," \
    "$(basename "$long"), $(basename "$small"), $(basename "$sparse")"
} > "$results/machine.txt"

q () { printf '%q' "$1"; }
L=$(q "$lorp")
B=""
[ -z "$base" ] || B=$(q "$base")
BIG=$(q "$big")
NULL=/dev/null

# hf NAME KIND LORP_COMMAND FLOOR_COMMAND...: hyperfine runs of lorp's
# command (@LORP@ stands for the binary) and its floors, NAME.1.json,
# NAME.2.json... in the results.  With a base binary, its command runs in
# the same rounds, last; NAME.base holds its index.  The runs are split
# into rounds, so that a change in the machine's load during a case falls
# on every command alike rather than on whichever ran at that moment.
hf ()
{
  local name=$1 kind=$2 command=$3
  shift 3
  set -- "${command//@LORP@/$L}" "$@"
  rm -f "$results/$name.base"
  if [ -n "$B" ]; then
    set -- "$@" "${command//@LORP@/$B}"
    echo $(($# - 1)) > "$results/$name.base"
  fi
  local rounds runs warmup opts=() r
  if [ "$kind" = startup ]; then
    rounds=$startup_rounds runs=$startup_runs warmup=$startup_warmup opts=(-N)
  else
    rounds=$bulk_rounds runs=$bulk_runs warmup=1
  fi
  rm -f "$results/$name".*.json
  for ((r = 1; r <= rounds; r++)); do
    echo "### $name, round $r of $rounds" >> "$log"
    hyperfine --style basic "${opts[@]}" --runs "$runs" --warmup "$warmup" \
      --export-json "$results/$name.$r.json" "$@" >> "$log" 2>&1 \
      || fail "hyperfine failed, see $(basename "$log")"
  done
}

# check OFFSET FILE CMD...: CMD's output must be FILE from OFFSET on.
check ()
{
  $verify || return 0
  local off=$1 file=$2
  shift 2
  local status
  set +e
  "$@" 2> "$results/stderr.txt" | cmp -s - "$file" -i "0:$off"
  status=("${PIPESTATUS[@]}")
  set -e
  [ "${status[0]}" -eq 0 ] \
    || fail "lorp exited with ${status[0]}: $(sed -n 1p "$results/stderr.txt")"
  [ "${status[1]}" -eq 0 ] || fail "wrong output"
}

last_lines () { python3 "$tool" last-lines "$1" "$2"; }

# --- cases ---------------------------------------------------------------------

# Each sub-case below measures one row (or two) of the table.  On failure it
# calls fail with a short reason, which becomes its row.
fail () { say "$sub_label: $*"; printf '%s\n' "$*" > "$results/reason"; return 1; }

# --- case 1: start-up -------------------------------------------------------

startup_case ()
{
  local name=$1 file=$2 label=$3 expect=$4
  check "$(last_lines "$expect" 10)" "$expect" "$lorp" -n 10 "$file"
  hf "case1-$name" startup \
    "@LORP@ -n 10 $(q "$file")" "/usr/bin/true" "$(q "$bin/floor") $(q "$file")"
  row ratio 1 "-n 10, $label / true" "$results/case1-$name" 0 1 1.2
  row ratio 1 "-n 10, $label / open-seek-read-write" \
    "$results/case1-$name" 0 2 -
}

sub_1_sparse () { startup_case sparse "$sparse" "64 GiB sparse file" "$sparse_tail"; }
sub_1_small () { startup_case small "$small" "1 MiB file" "$small"; }

# The same in the C locale (extra, no goal): setlocale then loads no
# locale files, which shows their share of the start-up.
sub_1_clocale ()
{
  check "$(last_lines "$small" 10)" "$small" "$lorp" -n 10 "$small"
  (export LC_ALL=C
   hf case1-clocale startup \
     "@LORP@ -n 10 $(q "$small")" "/usr/bin/true" \
     "$(q "$bin/floor") $(q "$small")")
  row ratio 1 "-n 10, 1 MiB file, LC_ALL=C / true (extra)" \
    "$results/case1-clocale" 0 1 -
}

# --- case 2: bulk copies ------------------------------------------------------

sub_2_null ()
{
  hf case2-null bulk \
    "@LORP@ -c +1 $BIG > $NULL" "cat $BIG > $NULL"
  row ratio 2 "-c +1, $big_label file > /dev/null / cat" \
    "$results/case2-null" 0 1 1.1
}

sub_2_file ()
{
  local out=$data/copy.out
  if $verify; then
    "$lorp" -c +1 "$big" > "$out" || fail "lorp failed"
    cmp -s "$out" "$big" || fail "wrong output"
  fi
  hf case2-file bulk \
    "@LORP@ -c +1 $BIG > $(q "$out")" "cat $BIG > $(q "$out")"
  rm -f "$out"
  row ratio 2 "-c +1, $big_label file > regular file / cat" \
    "$results/case2-file" 0 1 1.1
}

sub_2_pipe ()
{
  check 0 "$big" "$lorp" -c +1 "$big"
  hf case2-pipe bulk \
    "@LORP@ -c +1 $BIG | cat > $NULL" "cat $BIG | cat > $NULL"
  row ratio 2 "-c +1, $big_label file | cat / cat | cat" \
    "$results/case2-pipe" 0 1 1.1
}

# --- case 3: last lines through a pipe ------------------------------------------

sub_3 ()
{
  check "$(last_lines "$big" 10)" "$big" bash -c "cat $BIG | $L -n 10"
  hf case3 bulk \
    "cat $BIG | @LORP@ -n 10 > $NULL" "cat $BIG | cat > $NULL"
  row ratio 3 "cat $big_label | -n 10 / cat | cat" "$results/case3" 0 1 1.3
}

# --- case 4: skip lines, copy the rest ----------------------------------------------

sub_4 ()
{
  check "$(python3 "$tool" line "$big" "$skip_lines")" "$big" \
    "$lorp" -n "+$skip_lines" "$big"
  hf case4 bulk \
    "@LORP@ -n +$skip_lines $BIG > $NULL" "cat $BIG > $NULL"
  row ratio 4 "-n +$skip_lines, $big_label file / cat" \
    "$results/case4" 0 1 1.1
}

# --- case 5: memory from a pipe ---------------------------------------------------

# peak_rss OUT OFFSET BINARY ARGS...: peak RSS (KiB) of
# `cat big | BINARY ARGS`, rss_runs times, its output checked against big
# from OFFSET on.  rss_writer, when set, is the command that writes big
# instead of cat.
rss_writer=(cat)
peak_rss ()
{
  local out=$1 off=$2 prog=$3
  shift 3
  local i status
  : > "$out"
  for ((i = 0; i < rss_runs; i++)); do
    set +e
    "${rss_writer[@]}" "$big" \
      | /usr/bin/time -v -o "$results/time.txt" "$prog" "$@" \
      | cmp -s - "$big" -i "0:$off"
    status=("${PIPESTATUS[@]}")
    set -e
    [ "${status[1]}" -eq 0 ] || fail "lorp exited with ${status[1]}"
    if $verify && [ "${status[2]}" -ne 0 ]; then
      fail "wrong output"
    fi
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$results/time.txt" \
      >> "$out"
  done
}

sub_5_lines ()
{
  local off
  off=$(last_lines "$big" "$keep_lines")
  peak_rss "$results/case5-lines.txt" "$off" "$lorp" -n "$keep_lines"
  [ -z "$base" ] \
    || peak_rss "$results/case5-lines-base.txt" "$off" "$base" -n "$keep_lines"
  row rss 5 "cat $big_label | -n $keep_lines: peak RSS" \
    "$results/case5-lines.txt" $((big_size - off)) 1.2 "$rss_allowance_mib" \
    "$results/case5-lines-base.txt"
}

sub_5_bytes ()
{
  local kept=$((keep_bytes < big_size ? keep_bytes : big_size))
  # With no operand, "-c 500M" would be the obsolete form -c (10 bytes) of
  # a file named 500M: the operand "-" keeps it an option.
  peak_rss "$results/case5-bytes.txt" $((big_size - kept)) "$lorp" -c 500M -
  [ -z "$base" ] || peak_rss "$results/case5-bytes-base.txt" \
    $((big_size - kept)) "$base" -c 500M -
  row rss 5 "cat $big_label | -c 500M: peak RSS" \
    "$results/case5-bytes.txt" "$kept" 1.2 "$rss_allowance_mib" \
    "$results/case5-bytes-base.txt"
}

# chunk_case CHUNK LABEL: -n keep_lines of big written in CHUNK-byte
# writes: the peak RSS of each run less the median of `-n 0` runs (the
# process's own start-up), over the kept bytes.
chunk_case ()
{
  local chunk=$1 label=$2 off prog suffix i at_start
  off=$(last_lines "$big" "$keep_lines")
  for prog in "$lorp" "$base"; do
    [ -n "$prog" ] || continue
    suffix=""
    [ "$prog" = "$lorp" ] || suffix=-base
    : > "$results/case5-start$suffix.txt"
    for ((i = 0; i < rss_runs; i++)); do
      /usr/bin/time -v -o "$results/time.txt" "$prog" -n 0 < /dev/null \
        || fail "$prog -n 0 failed"
      sed -n 's/.*Maximum resident set size (kbytes): //p' \
        "$results/time.txt" >> "$results/case5-start$suffix.txt"
    done
    at_start=$(sort -n "$results/case5-start$suffix.txt" \
                 | sed -n "$(((rss_runs + 1) / 2))p")
    rss_writer=("$bin/chunked_write" "$chunk")
    peak_rss "$results/case5-chunk-$chunk$suffix.rss" "$off" "$prog" \
      -n "$keep_lines"
    awk -v s="$at_start" '{ print $1 - s }' \
      "$results/case5-chunk-$chunk$suffix.rss" \
      > "$results/case5-chunk-$chunk$suffix.txt"
  done
  row rss 5 "writes of $label | -n $keep_lines: peak RSS less -n 0's" \
    "$results/case5-chunk-$chunk.txt" $((big_size - off)) 1.1 0 \
    "$results/case5-chunk-$chunk-base.txt"
}

sub_5_chunk512 () { chunk_case 512 "512 B"; }
sub_5_chunk4k () { chunk_case 4096 "4 KiB"; }
sub_5_chunk64k () { chunk_case 65536 "64 KiB"; }

sub_5_startup ()
{
  local prog suffix
  for prog in "$lorp" "$base"; do
    [ -n "$prog" ] || continue
    suffix=""
    [ "$prog" = "$lorp" ] || suffix=-base
    /usr/bin/time -v -o "$results/time.txt" "$prog" -n 10 "$small" \
      > /dev/null || fail "$prog failed"
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$results/time.txt" \
      > "$results/case5-startup$suffix.txt"
  done
  row rss 5 "-n 10, 1 MiB file: peak RSS (for scale)" \
    "$results/case5-startup.txt" 0 - - "$results/case5-startup-base.txt"
}

# --- case 6: following, with events and with plain polling -----------------------------

follow_dir=$data/follow

# latency_case MODE ARGS...: the probe on lorp, and on the base binary
# after it (MODE-base).
latency_case ()
{
  local mode=$1 prog suffix
  shift
  for prog in "$lorp" "$base"; do
    [ -n "$prog" ] || continue
    suffix=""
    [ "$prog" = "$lorp" ] || suffix=-base
    rm -rf "$follow_dir" && mkdir -p "$follow_dir"
    say "  latency, $mode$suffix: $latency_samples samples"
    "$bin/follow_probe" latency "$latency_samples" 1.0 \
      "$follow_dir/grows.txt" -- "$prog" "$@" -f \
      > "$results/case6-latency-$mode$suffix.json" \
      || fail "follow_probe failed"
  done
  rm -rf "$follow_dir"
}

idle_case ()
{
  local mode=$1 prog suffix
  shift
  for prog in "$lorp" "$base"; do
    [ -n "$prog" ] || continue
    suffix=""
    [ "$prog" = "$lorp" ] || suffix=-base
    rm -rf "$follow_dir" && mkdir -p "$follow_dir"
    say "  idle CPU, $mode$suffix: $idle_files files, $idle_seconds s"
    "$bin/follow_probe" idle "$idle_seconds" "$idle_files" "$follow_dir" \
      -- "$prog" "$@" -f > "$results/case6-idle-$mode$suffix.json" \
      || fail "follow_probe failed"
  done
  rm -rf "$follow_dir"
}

sub_6_latency ()
{
  latency_case normal
  row latency 6 "-f: latency from append to output" \
    "$results/case6-latency-normal.json" 5 \
    "$results/case6-latency-normal-base.json"
}

sub_6_latency_polling ()
{
  latency_case polling ---disable-inotify
  row latency 6 "-f ---disable-inotify: latency" \
    "$results/case6-latency-polling.json" "~500" \
    "$results/case6-latency-polling-base.json"
}

sub_6_idle ()
{
  idle_case normal
  row cpu 6 "-f, $idle_files idle files: CPU time" \
    "$results/case6-idle-normal.json" 1 "$results/case6-idle-polling.json" \
    "$results/case6-idle-normal-base.json"
}

sub_6_idle_polling ()
{
  idle_case polling ---disable-inotify
  row cpu 6 "-f ---disable-inotify, $idle_files idle: CPU" \
    "$results/case6-idle-polling.json" 1 - \
    "$results/case6-idle-polling-base.json"
}

# --- case 7: one busy log among many followed files ---------------------------

# busy_case N RATE: lorp's CPU while one of N followed files grows by RATE
# lines a second, with events and with plain polling one after the other.
busy_case ()
{
  local n=$1 rate=$2 mode prog suffix
  local -a extra
  for mode in events polling; do
    extra=()
    [ $mode = events ] || extra=(---disable-inotify)
    for prog in "$lorp" "$base"; do
      [ -n "$prog" ] || continue
      suffix=""
      [ "$prog" = "$lorp" ] || suffix=-base
      rm -rf "$follow_dir" && mkdir -p "$follow_dir"
      say "  $n files, $rate lines/s, $mode$suffix"
      "$bin/follow_probe" busy "$busy_seconds" "$rate" "$n" "$follow_dir" \
        -- "$prog" -q -f "${extra[@]}" \
        > "$results/case7-busy-$n-$rate-$mode$suffix.json" \
        || fail "follow_probe failed"
    done
  done
  rm -rf "$follow_dir"
}

sub_7_busy ()
{
  local n rate first
  for rate in $busy_rates; do
    first=""
    for n in $busy_counts; do
      busy_case "$n" "$rate"
      [ -n "$first" ] || first=$n
      row busy 7 "$n files, one at $rate lines/s: CPU" \
        "$results/case7-busy-$n-$rate" "$results/case7-busy-$first-$rate" \
        "$([ "$n" = "$many_files" ] && echo 2 || echo -)"
    done
  done
}

# The quiet files of the latency case, named before the growing one.
sub_7_latency ()
{
  local quiet=$data/quiet i
  rm -rf "$quiet" && mkdir -p "$quiet"
  local -a names=()
  for ((i = 1; i < many_files; i++)); do
    names+=("$quiet/q$i")
  done
  touch "${names[@]}"
  rm -rf "$follow_dir" && mkdir -p "$follow_dir"
  say "  latency, $many_files files: $latency_samples samples"
  "$bin/follow_probe" latency "$latency_samples" 1.0 \
    "$follow_dir/grows.txt" -- "$lorp" -q -f "${names[@]}" \
    > "$results/case7-latency.json" || fail "follow_probe failed"
  rm -rf "$follow_dir" "$quiet"
  row latency 7 "$many_files files: latency from append to output" \
    "$results/case7-latency.json" 1
}

sub_7_idle ()
{
  local mode
  for mode in events polling; do
    local -a extra=()
    [ $mode = events ] || extra=(---disable-inotify)
    rm -rf "$follow_dir" && mkdir -p "$follow_dir"
    say "  idle CPU, $mode: $many_files files, $idle_seconds s"
    "$bin/follow_probe" idle "$idle_seconds" "$many_files" "$follow_dir" \
      -- "$lorp" "${extra[@]}" -f > "$results/case7-idle-$mode.json" \
      || fail "follow_probe failed"
  done
  rm -rf "$follow_dir"
  row cpu 7 "-f, $many_files idle files: CPU time" \
    "$results/case7-idle-events.json" - "$results/case7-idle-polling.json"
  row cpu 7 "-f ---disable-inotify, $many_files idle: CPU" \
    "$results/case7-idle-polling.json" - -
}

# --- case R: fast rotation (its own table, after the main one) -------------

sub_R ()
{
  local -a quick_arg=() with_base=()
  ! $quick || quick_arg=(--quick)
  [ -z "$base" ] || with_base=(--base "$base")
  python3 "$bench/rotation.py" --lorp "$lorp" "${quick_arg[@]}" \
    "${with_base[@]}" \
    --json "$results/caseR.json" > "$results/caseR.txt"
}

# --- L: very long lines (extra, no goal) -----------------------------------------

sub_L_file ()
{
  check "$(last_lines "$long" 10)" "$long" "$lorp" -n 10 "$long"
  hf caseL-file bulk \
    "@LORP@ -n 10 $(q "$long") > $NULL" "cat $(q "$long") > $NULL"
  row ratio L "-n 10, long lines / cat (extra)" "$results/caseL-file" 0 1 -
}

sub_L_pipe ()
{
  check "$(last_lines "$long" 10)" "$long" \
    bash -c "cat $(q "$long") | $L -n 10"
  hf caseL-pipe bulk \
    "cat $(q "$long") | @LORP@ -n 10 > $NULL" "cat $(q "$long") | cat > $NULL"
  row ratio L "cat long lines | -n 10 / cat | cat (extra)" \
    "$results/caseL-pipe" 0 1 -
}

# --- B: one busy log, and unrelated churn ---------------------------------------

# Its own table, in busy-log.txt, appended to the main one at the end.
sub_B ()
{
  local -a with_base=()
  [ -z "$base" ] || with_base=(--base "$base")
  python3 "$bench/busy_log.py" --lorp "$lorp" --bin "$bin" --out "$results" \
    "${busy_log_opts[@]}" "${with_base[@]}" > /dev/null \
    || fail "busy_log.py failed"
}

# --- A: quiet files at rest ------------------------------------------------------

# Its own table, in at-rest.txt, appended to the main one at the end.
sub_A ()
{
  local -a with_base=() remote=()
  [ -z "$base" ] || with_base=(--base "$base")
  [ -z "$preload" ] || remote=(--preload "$preload" --remote-rule "$remote_rule")
  python3 "$bench/at_rest.py" --lorp "$lorp" --bin "$bin" --out "$results" \
    --json "$results/at-rest.json" "${at_rest_opts[@]}" "${with_base[@]}" \
    "${remote[@]}" > /dev/null || fail "at_rest.py failed"
}

# Sub-cases in table order, with the label of their row if they fail.
subs=(
  "1_sparse|-n 10, 64 GiB sparse file"
  "1_small|-n 10, 1 MiB file"
  "1_clocale|-n 10, 1 MiB file, LC_ALL=C"
  "2_null|-c +1 > /dev/null"
  "2_file|-c +1 > regular file"
  "2_pipe|-c +1 | cat"
  "3|cat | -n 10"
  "4|-n +$skip_lines"
  "5_lines|-n $keep_lines from a pipe: RSS"
  "5_bytes|-c 500M from a pipe: RSS"
  "5_chunk512|-n $keep_lines from writes of 512 B: RSS"
  "5_chunk4k|-n $keep_lines from writes of 4 KiB: RSS"
  "5_chunk64k|-n $keep_lines from writes of 64 KiB: RSS"
  "5_startup|-n 10: start-up RSS"
  "6_latency|-f: latency"
  "6_latency_polling|-f ---disable-inotify: latency"
  "6_idle|-f: idle CPU"
  "6_idle_polling|-f ---disable-inotify: idle CPU"
  "7_busy|one busy log among many files: CPU"
  "7_latency|many files: latency"
  "7_idle|many files: idle CPU"
  "R|fast rotation"
  "L_file|-n 10, long lines"
  "L_pipe|cat long lines | -n 10"
  "B|one busy log, unrelated churn"
  "A|quiet files at rest"
)

started=$(date +%s)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for entry in "${subs[@]}"; do
  sub=${entry%%|*}
  sub_label=${entry#*|}
  want_case "${sub%%_*}" || continue
  say "case ${sub%%_*}: $sub_label"
  rm -f "$results/reason"
  set +e
  (set -e; "sub_$sub")
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    reason="failed"
    [ -s "$results/reason" ] && reason=$(cat "$results/reason")
    row fail "${sub%%_*}" "$sub_label" "$reason"
  fi
done
rm -f "$results/reason" "$results/time.txt" "$results/stderr.txt"
echo "elapsed: $(($(date +%s) - started)) s; load average at the start" \
  "$load_start, at the end $(cut -d' ' -f1-3 /proc/loadavg)" >> "$results/machine.txt"

python3 "$tool" report "$results" | tee "$results/table.txt"
if [ -f "$results/busy-log.txt" ]; then
  { echo; cat "$results/busy-log.txt"; } | tee -a "$results/table.txt"
fi
if [ -f "$results/at-rest.txt" ]; then
  { echo; cat "$results/at-rest.txt"; } | tee -a "$results/table.txt"
fi
[ ! -s "$results/caseR.txt" ] || { echo; tee -a "$results/table.txt" < "$results/caseR.txt"; }
