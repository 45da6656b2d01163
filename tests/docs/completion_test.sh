#!/usr/bin/env bash
# Drives the bash completion of lorp as bash itself would: COMP_WORDS and
# COMP_CWORD as bash splits the line (with '=' as a word break, so that
# "--follow=na" arrives as "--follow" "=" "na"), the word being completed as
# the second argument, and COMPREPLY read back.
# Usage: completion_test.sh LORP completion/lorp
set -uo pipefail
lorp=$1 script=$2
. "$(dirname "$0")/help_options.sh"
. "$script"

failed=0 passed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch alpha.log beta.log ./-x.log

# complete CWORD CUR WORD...: run the completion function; the sorted
# candidates end up in the array reply.
complete_line ()
{
  local cword=$1 cur=$2
  shift 2
  COMP_WORDS=("$@")
  # The table drops a trailing empty word: the one being started.
  while ((${#COMP_WORDS[@]} <= cword)); do COMP_WORDS+=(""); done
  COMP_CWORD=$cword
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local prev=
  ((cword >= 1)) && prev=${COMP_WORDS[cword - 1]}
  _lorp lorp "$cur" "$prev"
  mapfile -t reply < <(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | sed '/^$/d')
}

# check WHAT EXPECTED CWORD CUR WORD...: the candidates, joined by blanks,
# are exactly EXPECTED.
check ()
{
  local what=$1 expected=$2
  shift 2
  complete_line "$@"
  local got="${reply[*]}"
  if [[ $got == "$expected" ]]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $what: expected [$expected], got [$got]" >&2
    failed=$((failed + 1))
  fi
}

all_long='--bytes= --debug --follow --follow= --help --lines= --max-unchanged-stats= --pid= --quiet --retry --silent --sleep-interval= --verbose --version --zero-terminated'
all_short='-F -c -f -n -q -s -v -z'
cases=(
  "a lone hyphen: every option|$all_long $all_short|1|-|lorp|-"
  "two hyphens: the long options|$all_long|1|--|lorp|--"
  "a prefix|--follow --follow=|1|--f|lorp|--f"
  "an ambiguous prefix|--silent --sleep-interval=|1|--s|lorp|--s"
  "short options are case-sensitive|-F|1|-F|lorp|-F"
  "--follow= offers the keywords|descriptor name|2||lorp|--follow|="
  "--follow=n completes the keyword|name|3|n|lorp|--follow|=|n"
  "--follow=d|descriptor|3|d|lorp|--follow|=|d"
  "an abbreviated option name|descriptor name|2||lorp|--fol|="
  "an unknown keyword prefix|-|3|x|lorp|--follow|=|x"
  "without '=' as a word break|--follow=name|1|--follow=na|lorp|--follow=na"
  "after -n: a count, nothing to offer|-|2||lorp|-n|"
  "after -c|-|2||lorp|-c|"
  "after -s|-|2||lorp|-s|"
  "after a cluster ending in n|-|2||lorp|-fn|"
  "after a cluster with -z ending in n|-|2||lorp|-zn|"
  "-z takes no argument|alpha.log|2|al|lorp|-z|al"
  "a prefix of --zero-terminated|--zero-terminated|1|--z|lorp|--z"
  "a prefix of --debug|--debug|1|--d|lorp|--d"
  "--debug takes no argument|alpha.log|2|al|lorp|--debug|al"
  "after --lines|-|2||lorp|--lines|"
  "after an abbreviated --sleep-interval|-|2||lorp|--sl|"
  "after --lines=|-|2||lorp|--lines|="
  "file operands|alpha.log|1|al|lorp|al"
  "file operands after options|-x.log alpha.log beta.log|4||lorp|-n|5|-f|"
  "--follow takes no separate argument|beta.log|2|b|lorp|--follow|b"
  "after a count, files again|alpha.log|3|al|lorp|-n|5|al"
  "after --, even -x is a file|-x.log|2|-|lorp|--|-"
  "no options after --|-x.log|3|-|lorp|--|alpha.log|-"
)
for c in "${cases[@]}"; do
  IFS='|' read -r -a f <<< "$c"
  expected=${f[1]}
  [[ $expected == - ]] && expected=
  check "${f[0]}" "$expected" "${f[@]:2}"
done

# --pid offers process IDs: this shell's is among them, and nothing else.
# The candidates are looked at in the shell, not through a pipe into
# "grep -q": that stops reading at the first match, and under pipefail the
# writer's SIGPIPE (when it had more to write) failed the check on a busy
# machine.
for words in "2||lorp|--pid|=" "2||lorp|--pid|" "2|$$|lorp|--pid|$$"; do
  IFS='|' read -r -a f <<< "$words"
  complete_line "${f[@]}"
  non_numeric=0 own=
  for candidate in "${reply[@]}"; do
    [[ $candidate =~ ^[0-9]+$ ]] || non_numeric=$((non_numeric + 1))
    [[ $candidate == "$$" ]] && own=yes
  done
  if [[ -n $own ]] && ((non_numeric == 0)); then
    passed=$((passed + 1))
  else
    echo "FAIL: process IDs for [${f[*]:2}]: got ${#reply[@]} candidates, $non_numeric not numeric" >&2
    failed=$((failed + 1))
  fi
done

# The options offered are exactly those of --help.
mapfile -t help < <(LC_ALL=C "$lorp" --help | help_options)
complete_line 1 - lorp -
offered=$(printf '%s\n' "${reply[@]%=}" | LC_ALL=C sort -u)
if ((${#help[@]} >= 2)) && [[ $offered == "$(printf '%s\n' "${help[@]}")" ]]; then
  passed=$((passed + 1))
else
  echo "FAIL: the options offered differ from those of --help:" >&2
  diff <(printf '%s\n' "${help[@]}") <(printf '%s\n' "$offered") >&2
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
((failed == 0))
