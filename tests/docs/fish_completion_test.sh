#!/usr/bin/env bash
# Asks fish itself what it would offer (complete -C) for lines typed after
# lorp, with the fish completion loaded and no user configuration.
# Usage: fish_completion_test.sh FISH LORP completion/lorp.fish
set -uo pipefail
abs () { printf "%s/%s\n" "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"; }
fish=$1 lorp=$(abs "$2") script=$(abs "$3")
. "$(dirname "$0")/help_options.sh"

failed=0 passed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch alpha.log beta.log ./-x.log

# offered LINE: fish's candidates for LINE, "word<TAB>description" each.
offered ()
{
  "$fish" --no-config -c 'source $argv[1]; complete -C $argv[2]' "$script" "$1"
}
fail () { echo "FAIL: $*" >&2; failed=$((failed + 1)); }

# check LINE EXPECTED: the words offered, sorted and joined by blanks.
check ()
{
  local got
  got=$(offered "$1" | cut -f1 | LC_ALL=C sort -u | paste -sd' ')
  if [[ $got == "$2" ]]; then passed=$((passed + 1)); else fail "[$1]: expected [$2], got [$got]"; fi
}
check 'lorp --fo' '--follow --follow='
check 'lorp --follow=' '--follow=descriptor --follow=name'
check 'lorp --follow=n' '--follow=name'
check 'lorp -n ' ''
check 'lorp --lines=' ''
check 'lorp -c ' ''
check 'lorp -s ' ''
check 'lorp --max-unchanged-stats=' ''
check 'lorp al' 'alpha.log'
check 'lorp -n 5 -f b' 'beta.log'
check 'lorp --follow b' 'beta.log'
check 'lorp -- -' '-x.log'

# Every option of --help, each with a description; --follow with its own.
mapfile -t help < <(LC_ALL=C "$lorp" --help | help_options)
all=$(offered 'lorp -')
got=$(cut -f1 <<< "$all" | grep -vx -e -x.log -e --follow= | LC_ALL=C sort -u)
if ((${#help[@]} >= 2)) && [[ $got == "$(printf '%s\n' "${help[@]}")" ]]; then
  passed=$((passed + 1))
else
  fail "the options offered differ from those of --help:"$'\n'"$(diff <(printf '%s\n' "${help[@]}") - <<< "$got")"
fi
bare=$(grep -v $'\t.' <<< "$all" | grep -vx -e -x.log || true)
[[ -z $bare ]] && passed=$((passed + 1)) || fail "offered without a description: $bare"
[[ $(grep $'^--follow\t' <<< "$all") == $'--follow\toutput appended data as the file grows' ]] \
  && passed=$((passed + 1)) || fail "--follow is offered as [$(grep -- '^--follow' <<< "$all")]"

# --pid offers process IDs, this shell's among them, and nothing else.
for line in 'lorp --pid=' 'lorp --pid ' 'lorp -f --pid=1 --pid='; do
  ids=$(offered "$line" | cut -f1 | sed 's/^--pid=//')
  if grep -qx "$$" <<< "$ids" && ! grep -qv '^[0-9][0-9]*$' <<< "$ids"; then
    passed=$((passed + 1))
  else
    fail "[$line]: expected process IDs, $$ among them; got $(head -5 <<< "$ids" | paste -sd' ') ..."
  fi
done

echo "$passed passed, $failed failed"
((failed == 0))
