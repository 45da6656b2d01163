#!/usr/bin/env bash
# The checked-in catalogue template must match the messages of the sources,
# and every translated message of a shipped language must still exist.
# Every shipped language is complete: no message of the template is
# untranslated or fuzzy in it.
set -euo pipefail

fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
po/make-pot.sh "$fresh/fernbox.pot"
strip_date () { grep -v '^"POT-Creation-Date: ' "$1"; }
if ! diff -u <(strip_date po/fernbox.pot) <(strip_date "$fresh/fernbox.pot"); then
  echo "po/fernbox.pot is out of date: run 'cmake --build build --target pot-update'" >&2
  exit 1
fi

# A translation whose message has left the sources would be silently dead.
while read -r lang; do
  [[ -z $lang || $lang == \#* ]] && continue
  msgfmt --check --output-file=/dev/null "po/$lang.po"
  msgmerge --quiet --no-fuzzy-matching --output-file="$fresh/$lang.po" "po/$lang.po" po/fernbox.pot
  if grep -q '^#~ msgid' "$fresh/$lang.po"; then
    echo "po/$lang.po translates messages that are no longer in the sources:" >&2
    grep -A1 '^#~ msgid' "$fresh/$lang.po" >&2
    exit 1
  fi
  for kind in untranslated only-fuzzy; do
    left=$(msgattrib --$kind --no-obsolete --no-wrap "$fresh/$lang.po")
    if [[ -n $left ]]; then
      echo "po/$lang.po has ${kind#only-} messages (translate them, then drop any fuzzy mark):" >&2
      echo "$left" >&2
      exit 1
    fi
  done
done < po/LINGUAS
echo "catalogue template up to date"
