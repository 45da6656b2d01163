#!/usr/bin/env bash
# Install from a build configured for a temporary prefix, run the installed
# program with its installed catalogue, look up the installed info manual and
# completion, and uninstall; then a build with another built-in POSIX
# version.
set -euo pipefail

src=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
build=$work/build
version=$(sed -n 's/^project(lorp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fail () { echo "install check: $*" >&2; exit 1; }
quiet () { "$@" > "$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }; }

# The catalogue directory is compiled in, so the build gets the prefix now.
quiet cmake -S "$src" -B "$build" -G Ninja -DLORP_WERROR=ON -DLORP_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix"
quiet cmake --build "$build"
quiet cmake --install "$build"

for f in bin/lorp share/man/man1/lorp.1 share/info/fernbox.info share/info/dir \
         share/locale/de/LC_MESSAGES/fernbox.mo share/bash-completion/completions/lorp \
         share/zsh/vendor-completions/_lorp share/fish/vendor_completions.d/lorp.fish; do
  [[ -f $prefix/$f ]] || fail "not installed: $f"
done
lorp=$prefix/bin/lorp

got=$(printf 'one\ntwo\nthree\n' | "$lorp" -n 2)
[[ $got == $'two\nthree' ]] || fail "installed lorp -n 2 printed [$got]"

# Messages from the installed German catalogue, quotation marks included;
# English in the C locale.
expect_err ()
{
  local lc_all=$1 expected=$2 got
  shift 2
  if got=$(LC_ALL=$lc_all LANGUAGE=de "$lorp" "$@" 2>&1 > /dev/null); then
    fail "lorp $* succeeded"
  fi
  [[ $got == "$expected" ]] || fail "LC_ALL=$lc_all LANGUAGE=de lorp $*: expected [$expected], got [$got]"
}
expect_err C.UTF-8 "$lorp: »-« kann nicht über den Namen verfolgt werden" -F
expect_err C.UTF-8 "$lorp: x: ungültige PID" --pid=x
expect_err C "$lorp: cannot follow '-' by name" -F
got=$(LC_ALL=C.UTF-8 LANGUAGE=de "$lorp" --help | sed -n 1p)
[[ $got == "Aufruf: $lorp [OPTION]... [DATEI]..." ]] || fail "German help starts [$got]"
got=$(LC_ALL=C.UTF-8 LANGUAGE=de "$lorp" --version | sed -n 3,5p)
[[ $got == "Lizenz GPLv3+: GNU GPL Version 3 oder neuer <https://gnu.org/licenses/gpl.html>."$'\n'"Dies ist freie Software: Sie dürfen sie verändern und weitergeben."$'\n'"Es gibt KEINE GARANTIE, soweit das Gesetz es zulässt." ]] \
  || fail "German licence lines of --version: [$got]"
# Translated throughout: the only lines that the German help shares with the
# English one are those without words.  (A message that the program looks
# up under another text than the template's would show up here in English.)
LC_ALL=C "$lorp" --help | LC_ALL=C sort -u > "$work/help.en"
LC_ALL=C.UTF-8 LANGUAGE=de "$lorp" --help | LC_ALL=C sort -u > "$work/help.de"
shared=$(LC_ALL=C comm -12 "$work/help.en" "$work/help.de" \
  | grep -vx -e '' -e '  -f, --follow\[={name|descriptor}\]' -e '      --max-unchanged-stats=N' \
             -e 'b 512, kB 1000, K 1024, MB 1000\*1000, M 1024\*1024,' || true)
[[ -z $shared ]] || fail "untranslated in the German help: $shared"

# The documentation that --help promises.
promise=$(LC_ALL=C "$lorp" --help | sed -n '$p')
[[ $promise == "For complete documentation, run: info fernbox 'lorp invocation'" ]] \
  || fail "unexpected last help line [$promise]"
grep -q '(fernbox)lorp invocation\.' "$prefix/share/info/dir" || fail "no dir entry for lorp"
node=$(INFOPATH=$prefix/share/info info fernbox 'lorp invocation' --output=- 2> /dev/null | sed -n 1p)
[[ $node == *"Node: lorp invocation,"* ]] || fail "info fernbox 'lorp invocation' gave [$node]"
node=$(INFOPATH=$prefix/share/info info lorp --output=- 2> /dev/null | sed -n 1p)
[[ $node == *"Node: lorp invocation,"* ]] || fail "info lorp (through the dir entry) gave [$node]"

got=$(bash -c '. "$1"; COMP_WORDS=(lorp --follow =); COMP_CWORD=2; _lorp lorp "" --follow; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/lorp")
[[ $got == "descriptor name" ]] || fail "installed completion offered [$got] after --follow="

# Uninstall removes every installed file, the dir file (whose menu is then
# empty) and the directories the install made: the prefix is gone.  A
# directory that was there before stays, empty or not.
quiet cmake --build "$build" --target uninstall
[[ ! -e $prefix ]] || fail "left after uninstall: $(find "$prefix")"
mkdir -p "$prefix/share/man/man1" "$prefix/share/info"
printf 'not ours\n' > "$prefix/share/info/keep"
quiet cmake --install "$build"
quiet cmake --build "$build" --target uninstall
left=$(cd "$prefix" && find . | LC_ALL=C sort | tr '\n' ' ')
[[ $left == ". ./share ./share/info ./share/info/keep ./share/man ./share/man/man1 " ]] \
  || fail "uninstall into existing directories left [$left]"

# Without GoogleTest the program still configures and builds (the tests
# are left out), unless the tests are asked for.
quiet cmake -S "$src" -B "$work/nogtest" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE
grep -q 'GoogleTest not found: the tests are left out' "$work/log" \
  || fail "configured without GoogleTest, cmake did not say the tests are left out"
quiet cmake --build "$work/nogtest" --target lorp
if cmake -S "$src" -B "$work/nogtest-on" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE \
     -DLORP_BUILD_TESTS=ON > "$work/log" 2>&1; then
  fail "LORP_BUILD_TESTS=ON configured without GoogleTest"
fi

# The built-in POSIX version is a build option: with 200809 a lone -c takes
# its count, and _POSIX2_VERSION still brings the old reading back.  A
# value that is not a number is refused when configuring.
quiet cmake -S "$src" -B "$work/posix" -G Ninja -DLORP_BUILD_TESTS=OFF \
  -DLORP_DEFAULT_POSIX2_VERSION=200809
quiet cmake --build "$work/posix" --target lorp
got=$(cd "$work" && seq 100 | "$work/posix/lorp" -c 4)
[[ $got == 100 ]] || fail "built for 200809, seq 100 | lorp -c 4 printed [$got]"
if (cd "$work" && seq 100 | _POSIX2_VERSION=199209 "$work/posix/lorp" -c 4 > /dev/null 2>&1); then
  fail "built for 200809, _POSIX2_VERSION=199209 lorp -c 4 did not read a file named 4"
fi
if cmake -S "$src" -B "$work/posix-bad" -G Ninja -DLORP_BUILD_TESTS=OFF \
     -DLORP_DEFAULT_POSIX2_VERSION=new > "$work/log" 2>&1; then
  fail "LORP_DEFAULT_POSIX2_VERSION=new was accepted"
fi
echo "install check passed"
