#!/usr/bin/env bash
# The Debian package as a distribution builds it: dpkg-buildpackage on a
# clone of HEAD (through packaging/deb.sh) makes the source package, the
# binary package and its -dbgsym package; a second clone, in a directory of
# another path length, must give the same bytes for both .deb files.  Both
# builds leave out the tests (DEB_BUILD_OPTIONS=nocheck): CI has run them
# already, and the portable build of 90-cross.sh compiles them with
# Debian's flags; set LORP_DEB_CHECK=1 to run them in the first build as
# dpkg-buildpackage does by default.  lintian, as an unprivileged user,
# must report nothing on the .changes; the contents are looked at.  Then,
# unless a fernbox package is installed already, autopkgtest runs the
# package's own tests (debian/tests) on this machine (the null runner) with
# the built .changes, which installs it; its program, manual page, info
# manual and German catalogue are used where they were installed, and it is
# removed again (on every way out), leaving none of its files behind.  Only
# committed work is checked: the clones are of HEAD.
set -euo pipefail

src=$PWD
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
work=$(mktemp -d)
chmod 0711 "$work"  # lintian runs as nobody below
installed=
cleanup ()
{
  if [[ -n $installed ]]; then
    "${as_root[@]}" dpkg -r fernbox > "$work/remove.log" 2>&1 || cat "$work/remove.log" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail () { echo "package check: $*" >&2; exit 1; }
quiet () { "$@" > "$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }; }
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[[ $version == "$(sed -n 's/^project(lorp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ]] \
  || fail "debian/changelog is at $version, CMakeLists.txt at another version"
arch=$(dpkg --print-architecture)
name=fernbox_${version}_${arch}.deb
dbgsym=fernbox-dbgsym_${version}_${arch}.deb
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# The package, and the same commit again from a longer path: the same bytes.
one=$work/1
two=$work/2/a/longer/path/to/the/fernbox/tree
quiet git clone --quiet "$src" "$one/src"
quiet git clone --quiet "$src" "$two/src"
build ()
{
  local out=$1 options=$2 deb
  deb=$(DEB_BUILD_OPTIONS="parallel=$jobs $options" "$out/src/packaging/deb.sh" "$out" 2> "$out/build.log") \
    || { cat "$out/build.log" >&2; fail "dpkg-buildpackage failed in $out"; }
  [[ $deb == "$out/$name" ]] || fail "packaging/deb.sh printed [$deb], not $out/$name"
}
start=$SECONDS
if [[ ${LORP_DEB_CHECK:-} == 1 ]]; then
  build "$one" ""
  grep -q '^100% tests passed' "$one/build.log" || fail "no tests ran during the package build"
else
  build "$one" nocheck
fi
echo "package check: the first dpkg-buildpackage took $((SECONDS - start)) s"
start=$SECONDS
build "$two" nocheck
echo "package check: the second took $((SECONDS - start)) s"
for f in "$name" "$dbgsym"; do
  [[ -f $one/$f && -f $two/$f ]] || fail "no $f"
  if ! cmp "$one/$f" "$two/$f"; then
    # Which files differ (an empty diff: the archives' metadata).
    for d in "$one" "$two"; do
      dpkg-deb --info "$d/$f" md5sums > "$d/$f.md5sums"
    done
    diff "$one/$f.md5sums" "$two/$f.md5sums" >&2 || true
    fail "two builds of one commit gave different $f"
  fi
done
for f in fernbox_$version.dsc fernbox_$version.tar.xz fernbox_${version}_$arch.changes; do
  [[ -f $one/$f ]] || fail "dpkg-buildpackage made no $f"
done
deb=$one/$name

# lintian on everything the .changes lists, not as root (which it warns
# about) when that can be avoided: from a directory that nobody may enter
# (the checkout may sit in one it may not: a mktemp directory, a home).
lint=$work/lint
mkdir -m 0755 "$lint"
cp "$one"/fernbox*_"$version"* "$lint"/
chmod 0644 "$lint"/*
changes=$lint/fernbox_${version}_$arch.changes
lintian_start=$SECONDS
if [[ $(id -u) -eq 0 ]] && id nobody > /dev/null 2>&1; then
  mkdir "$lint/home"
  chown nobody "$lint/home"
  report=$(cd "$lint" && runuser -u nobody -- env HOME="$lint/home" \
    TMPDIR="$lint/home" lintian "$changes" 2>&1) || true
else
  report=$(lintian "$changes" 2>&1) || true
fi
[[ -z $report ]] || fail "lintian reports:"$'\n'"$report"
echo "package check: lintian took $((SECONDS - lintian_start)) s"

# Contents: under /usr only, the manuals gzipped, the Debian files, no
# maintainer scripts.
contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
for f in usr/bin/lorp usr/share/man/man1/lorp.1.gz usr/share/info/fernbox.info.gz \
         usr/share/locale/de/LC_MESSAGES/fernbox.mo usr/share/bash-completion/completions/lorp \
         usr/share/zsh/vendor-completions/_lorp usr/share/fish/vendor_completions.d/lorp.fish \
         usr/share/doc/fernbox/copyright usr/share/doc/fernbox/changelog.gz; do
  grep -qx "\./$f" <<< "$contents" || fail "$f is not in the package"
done
outside=$(grep -v '^\./$' <<< "$contents" | grep -v '^\./usr/' || true)
[[ -z $outside ]] || fail "package entries outside /usr: $outside"
if grep -q '^\./usr/local' <<< "$contents"; then fail "the package ships /usr/local"; fi
if grep -q '/share/info/dir$' <<< "$contents"; then fail "the package ships an info dir file"; fi
quiet dpkg-deb --control "$deb" "$work/control"
scripts=$(find "$work/control" -type f ! -name control ! -name md5sums -printf '%f ')
[[ -z $scripts ]] || fail "the package has maintainer scripts: $scripts"
grep -q '^Depends: .*libc6' "$work/control/control" || fail "no Depends on the C library"
# Debian's programs use the shared C++ runtime, so that its updates reach
# them.
grep -q '^Depends: .*libstdc++6' "$work/control/control" || fail "no Depends on libstdc++6"
debug=$(dpkg-deb --contents "$one/$dbgsym")
grep -q '/usr/lib/debug/.build-id/.*\.debug$' <<< "$debug" || fail "$dbgsym holds no debug symbols"
quiet dpkg-deb --extract "$deb" "$work/root"
readelf -d "$work/root/usr/bin/lorp" | grep -q 'NEEDED.*\[libstdc++\.so\.6\]' \
  || fail "the packaged lorp does not load libstdc++.so.6"
# The package is built for POSIX 2008: a lone -c takes its count.
got=$(cd "$work" && seq 100 | env -u _POSIX2_VERSION "$work/root/usr/bin/lorp" -c 4)
[[ $got == 100 ]] || fail "the packaged lorp: seq 100 | lorp -c 4 printed [$got]"
gzip -dc "$work/root/usr/share/doc/fernbox/changelog.gz" | sed -n 1p | grep -q "^fernbox ($version) " \
  || fail "the changelog does not start with version $version"
# Every licence of the tree: the program's (the one --version names) and
# the manual's.
copyright=$work/root/usr/share/doc/fernbox/copyright
[[ $(sed -n '/^Files: \*$/,/^$/s/^License: //p' "$copyright") == GPL-3+ ]] \
  || fail "the copyright file does not give the GPL-3+ for Files: *"
grep -q '^License GPLv3+' <("$work/root/usr/bin/lorp" --version) \
  || fail "lorp --version names another licence than the copyright file"
[[ $(sed -n '/^Files: doc\/fernbox.texi$/,/^$/s/^License: //p' "$copyright") == GFDL-1.3+ ]] \
  || fail "the copyright file does not give the GFDL-1.3+ for the manual"

# Installed for real, when that disturbs nothing.
status=$(dpkg-query -W -f='${Status}' fernbox 2> /dev/null || true)
if [[ -n $status && $status != *" not-installed" ]]; then
  echo "package check: dpkg knows a fernbox package already ($status); not installing this one"
  echo "package check passed (without the installation)"
  exit 0
fi
# autopkgtest installs the package from the .changes (the null runner:
# on this machine, as root) and runs debian/tests against it; it does not
# build the source again.
autopkgtest_start=$SECONDS
installed=yes
if ! "${as_root[@]}" autopkgtest "$one/fernbox_${version}_$arch.changes" -- null \
       > "$work/autopkgtest.log" 2>&1; then
  cat "$work/autopkgtest.log" >&2
  fail "autopkgtest failed"
fi
grep -q 'build not needed' "$work/autopkgtest.log" || fail "autopkgtest built the source again"
grep -q '^installed *PASS' "$work/autopkgtest.log" || { cat "$work/autopkgtest.log" >&2; fail "autopkgtest ran no test"; }
echo "package check: autopkgtest took $((SECONDS - autopkgtest_start)) s"
status=$(dpkg-query -W -f='${Status} ${Version}' fernbox 2> /dev/null || true)
[[ $status == "install ok installed $version" ]] || fail "after autopkgtest, dpkg says of fernbox: [$status]"

run () { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }
got=$(run lorp --version | sed -n 1p)
[[ $got == "lorp (Nimb fernbox) $version" ]] || fail "installed lorp --version said [$got]"
[[ $(run sh -c 'command -v lorp') == /usr/bin/lorp ]] || fail "lorp is not /usr/bin/lorp"
got=$(run man -w lorp) || fail "man -w lorp failed"
[[ $got == /usr/share/man/man1/lorp.1.gz ]] || fail "man -w lorp gave [$got]"
run man lorp > "$work/man.txt" 2> "$work/man.err" || fail "man lorp failed: $(cat "$work/man.err")"
grep -q 'lorp' "$work/man.txt" || fail "man lorp shows no page"
node=$(run info fernbox 'lorp invocation' --output=- 2> /dev/null | sed -n 1p)
[[ $node == *"Node: lorp invocation,"* ]] || fail "info fernbox 'lorp invocation' gave [$node]"
# The dir entry, made by dpkg's trigger for the info directory.
node=$(run info lorp --output=- 2> /dev/null | sed -n 1p)
[[ $node == *"Node: lorp invocation,"* ]] || fail "info lorp (through the dir entry) gave [$node]"
if got=$(run LC_ALL=C.UTF-8 LANGUAGE=de lorp --pid=x 2>&1 > /dev/null); then
  fail "lorp --pid=x succeeded"
fi
[[ $got == "lorp: x: ungültige PID" ]] || fail "German diagnostic of the installed lorp: [$got]"
got=$(run LC_ALL=C.UTF-8 LANGUAGE=de lorp -F 2>&1 > /dev/null) || true
[[ $got == "lorp: »-« kann nicht über den Namen verfolgt werden" ]] \
  || fail "German quoted diagnostic of the installed lorp: [$got]"

# Removed: none of its files left, and no dir entry.
installed=
quiet "${as_root[@]}" dpkg -r fernbox
while read -r path; do
  path=/${path#./}
  [[ $path == / || -d $path && ! -L $path ]] && continue
  [[ ! -e $path && ! -L $path ]] || fail "left after dpkg -r: $path"
done <<< "$contents"
[[ ! -e /usr/share/doc/fernbox ]] || fail "left after dpkg -r: /usr/share/doc/fernbox"
if grep -q '(fernbox)' /usr/share/info/dir; then fail "dir entry left after dpkg -r"; fi
echo "package check passed"
