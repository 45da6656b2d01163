#!/usr/bin/env zsh
# Drives the zsh completion of lorp in a real interactive zsh, on a
# pseudo-terminal (the zsh/zpty module): compinit with the completion in
# fpath, a line typed and a Tab pressed.  compadd is wrapped so that every
# candidate zsh would offer, with the text it would show for it, is written
# to a file; comppostfuncs marks the end of each completion.
# Usage: zsh_completion_test.zsh LORP completion/_lorp
emulate -R zsh
setopt err_return no_unset pipe_fail
zmodload zsh/zpty
lorp=${1:A} script=${2:A}
source ${0:A:h}/help_options.sh

scratch=$(mktemp -d)
TRAPEXIT () { zpty -d lorpz 2> /dev/null; rm -rf $scratch }
cd $scratch
touch alpha.log beta.log ./-x.log
mkdir functions
cp $script functions/_lorp

cat > init.zsh <<INIT
PS1= RPS1=
# Wide enough for a description beside every option: zsh leaves them out
# where they would not fit.
COLUMNS=200 LINES=100
fpath=($scratch/functions \$fpath)
autoload -Uz compinit && compinit -u -D
bindkey '^I' complete-word
# Each candidate as "word<TAB>shown text" (the word again when zsh shows
# nothing else), appended to the file named by \$__out.
compadd ()
{
  # Calls that only collect matches for the completion functions themselves.
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  # The completion system's own options (rc_expand_param among them) would
  # change the expansions below.
  setopt local_options no_rc_expand_param no_ksh_arrays
  local -a __hits __shown
  local __d=\${@[(i)-d]}
  if (( __d < \$# )); then
    local __arg=\${@[__d + 1]}
    if [[ \$__arg == \\(* ]]; then eval "__shown=\$__arg"; else __shown=("\${(@P)__arg}"); fi
  fi
  builtin compadd -A __hits -D __shown "\$@"
  local i
  for ((i = 1; i <= \$#__hits; i++)); do
    print -r -- "\$__hits[i]"\$'\t'"\${__shown[i]-\$__hits[i]}" >> \$__out
  done
}
__lorp_test_end () { print -r -- END >> \$__out }
comppostfuncs=(__lorp_test_end)
: > $scratch/ready
INIT

# complete LINE: the candidates for the end of LINE, sorted, in $reply
# ("word<TAB>shown" each); false when zsh did not finish in time.
integer round=0
complete ()
{
  local out=$scratch/out.$((++round)) line i
  rm -f ready
  : > $out
  zpty lorpz zsh -f -i
  zpty -w lorpz "__out=$out; source $scratch/init.zsh"
  for ((i = 0; i < 300; i++)); do
    [[ -e ready ]] && break
    zpty -rt lorpz line 2> /dev/null || sleep 0.05
  done
  zpty -w -n lorpz "$1"$'\t'
  for ((i = 0; i < 300; i++)); do
    grep -qx END $out && break
    zpty -rt lorpz line 2> /dev/null || sleep 0.05
  done
  zpty -d lorpz
  grep -qx END $out || return 1
  reply=(${(f)"$(grep -vx END $out | LC_ALL=C sort -u || true)"})
}

integer passed=0 failed=0
fail () { print -r -- "FAIL: $*" >&2; ((++failed)) }
# words: the completed words alone, joined by blanks.
words ()
{
  local r
  { for r in $reply; print -r -- ${r%%$'\t'*} } | LC_ALL=C sort -u | paste -sd' '
}

# check LINE EXPECTED: exactly these words are offered.
check ()
{
  if ! complete $1; then fail "[$1]: no completion within 15 s"; return; fi
  local got=$(words)
  [[ $got == $2 ]] && ((++passed)) || fail "[$1]: expected [$2], got [$got]"
}
check 'lorp --fo' '--follow'
check 'lorp --follow=' 'descriptor name'
check 'lorp --follow=n' 'name'
check 'lorp -n ' ''
check 'lorp --lines=' ''
check 'lorp -s ' ''
check 'lorp --max-unchanged-stats=' ''
check 'lorp al' 'alpha.log'
check 'lorp -n 5 -f b' 'beta.log'
check 'lorp -- -' '-x.log'
check 'lorp --follow b' 'beta.log'

# Every option of --help is offered after a hyphen; each long one, typed
# in full, is shown with its description.
help=(${(f)"$(LC_ALL=C $lorp --help | help_options)"})
if complete 'lorp -'; then
  # A file whose name begins with a hyphen is offered too, as it would be.
  offered=(${(f)"$(words | tr ' ' '\n')"})
  offered=(${offered:#-x.log})
  [[ ${(j: :)offered} == ${(j: :)help} ]] && ((++passed)) \
    || fail "options offered [${(j: :)offered}], --help lists [${(j: :)help}]"
else
  fail "[lorp -]: no completion within 15 s"
fi
for opt in ${(M)help:#--*}; do
  if ! complete "lorp $opt"; then fail "[lorp $opt]: no completion within 15 s"; continue; fi
  shown=${${(M)reply:#$opt$'\t'*}#*$'\t'}
  [[ $shown == "$opt"*' -- '[a-z]* ]] && ((++passed)) || fail "$opt is shown as [$shown]"
done
complete 'lorp --fo' || true
shown=${${(M)reply:#--follow$'\t'*}#*$'\t'}
[[ $shown == *'-- output appended data as the file grows' ]] && ((++passed)) \
  || fail "--follow is shown as [$shown]"

# --pid offers process IDs, this shell's among them, and may be repeated.
for line in 'lorp --pid=' 'lorp --pid ' 'lorp -f --pid=1 --pid='; do
  if ! complete $line; then fail "[$line]: no completion within 15 s"; continue; fi
  ids=(${(f)"$(words | tr ' ' '\n')"})
  if (( ${ids[(I)$$]} )) && [[ -z ${(M)ids:#*[^0-9]*} ]]; then
    ((++passed))
  else
    fail "[$line]: expected process IDs, $$ among them; got ${ids[1,5]} ..."
  fi
done

print -r -- "$passed passed, $failed failed"
(( failed == 0 ))
