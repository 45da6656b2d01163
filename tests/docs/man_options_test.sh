#!/usr/bin/env bash
# Every option that lorp --help lists is documented in the manual page (in
# its OPTIONS section) and in the info manual (with an @opindex entry), and
# neither documents an option that --help does not know.
# Usage: man_options_test.sh LORP doc/lorp.1 doc/fernbox.texi
set -euo pipefail
lorp=$1 man=$2 texi=$3
. "$(dirname "$0")/help_options.sh"

mapfile -t help < <(LC_ALL=C "$lorp" --help | help_options)
if ((${#help[@]} < 2)); then
  echo "FAIL: $lorp --help lists no options" >&2
  exit 1
fi

# The OPTIONS section as plain text: roff's \- is a hyphen, font changes go.
options_text=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$man" \
  | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(..//g')
# The option names that head an entry (.TP, then the tag line).
mapfile -t man_tags < <(sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;p}}' "$man" \
  | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/^\.B[IR]* //' \
  | grep -oE -- '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*' | sed 's/^[ ,]*//' | LC_ALL=C sort -u)
mapfile -t texi_index < <(sed -n 's/^@opindex //p' "$texi" | LC_ALL=C sort -u)

failed=0 passed=0
fail () { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
has () { local x; for x in "${@:2}"; do [[ $x == "$1" ]] && return 0; done; return 1; }

for opt in "${help[@]}"; do
  if grep -qE -- "(^|[^-[:alnum:]])${opt}([^-[:alnum:]]|\$)" <<< "$options_text"; then
    passed=$((passed + 1))
  else
    fail "$opt is missing from the OPTIONS section of $man"
  fi
  if has "$opt" "${man_tags[@]}"; then passed=$((passed + 1)); else fail "$opt heads no entry in $man"; fi
  if has "$opt" "${texi_index[@]}"; then passed=$((passed + 1)); else fail "$opt has no @opindex in $texi"; fi
done
for opt in "${man_tags[@]}"; do
  has "$opt" "${help[@]}" || fail "$man documents $opt, which --help does not list"
done
for opt in "${texi_index[@]}"; do
  has "$opt" "${help[@]}" || fail "$texi indexes $opt, which --help does not list"
done

echo "options in --help: ${#help[@]}"
echo "$passed passed, $failed failed"
((failed == 0))
