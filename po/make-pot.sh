#!/usr/bin/env bash
# Extract the translatable messages of lib/ and src/ into a catalogue template.
# Usage: po/make-pot.sh OUTPUT
# The package name, version and bug address come from the build files.
# Run from anywhere; the file references in the template are relative to the
# source tree, so the result does not depend on where the tree is checked out.
# OUTPUT is rewritten only when something other than POT-Creation-Date
# changed, so that regenerating an up-to-date template leaves it alone.
set -euo pipefail

out=${1:?usage: make-pot.sh OUTPUT}
case $out in /*) ;; *) out=$PWD/$out ;; esac
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

setting () { sed -n "s/^set($1 \"\\([^\"]*\\)\").*/\\1/p" cmake/Settings.cmake; }
package=$(setting LORP_PACKAGE)
bugs=$(setting LORP_TRANSLATION_PAGE)
version=$(sed -n 's/^project(lorp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $package && -n $version && -n $bugs ]] || { echo "make-pot.sh: cannot read the package settings" >&2; exit 1; }

# C's collation keeps the file order (and so the template) the same everywhere.
mapfile -t sources < <(find lib src -type f \( -name '*.cpp' -o -name '*.hpp' \) | LC_ALL=C sort)

tmp=$(mktemp)
copy=$(mktemp -d)
trap 'rm -rf "$tmp" "$copy"' EXIT
# A message may take the translation page's address from the build settings
# (PACKAGE_TRANSLATION_URL), and the program looks up the whole string.
# xgettext expands no macros, so it reads a copy of the sources with the
# address written out; the copy keeps the tree's relative file names.
# The licence lines of --version come the same way from LORP_LICENSE, whose
# "\\n" in the CMake file is a C "\n".
license=$(setting LORP_LICENSE)
[[ -n $license ]] || { echo "make-pot.sh: cannot read LORP_LICENSE" >&2; exit 1; }
license=${license//\\\\n/\\n}
license=$(printf '%s' "$license" | sed 's/[\\&|]/\\&/g')
for f in "${sources[@]}"; do
  mkdir -p "$copy/$(dirname "$f")"
  sed -e "s|\bPACKAGE_TRANSLATION_URL\b|\"$bugs\"|g" \
      -e "s|\bLORP_LICENSE\b|\"$license\"|g" "$f" > "$copy/$f"
done
cd "$copy"
xgettext --language=C++ --from-code=UTF-8 \
  --keyword=_ --keyword=N_ --flag=error:3:c-format \
  --add-location=file --sort-output \
  --package-name="$package" --package-version="$version" \
  --copyright-holder="The Nimb fernbox developers" \
  --msgid-bugs-address="$bugs" \
  --output="$tmp" "${sources[@]}"

strip_date () { grep -v '^"POT-Creation-Date: ' "$1"; }
if [[ -f $out ]] && cmp -s <(strip_date "$tmp") <(strip_date "$out"); then
  exit 0
fi
cp "$tmp" "$out"
