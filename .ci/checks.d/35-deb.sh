#!/usr/bin/env bash
# The Debian package as a distribution would take it: built twice with
# packaging/deb.sh from two clones of HEAD in directories of different path
# lengths, the two packages must be the same bytes; lintian at its default
# level must print nothing about it; its contents are looked at.  Then,
# unless a fernbox package is installed already, it is installed with dpkg,
# its program, manual page, info manual and German catalogue are used where
# they were installed, and it is removed again (on every way out), leaving
# none of its files behind.  Only committed work is checked: the clones are
# of HEAD.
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
version=$(sed -n 's/^project(lorp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
name=fernbox_${version}_${arch}.deb

# Two builds, same bytes.
one=$work/1/fernbox
two=$work/2/a/longer/path/to/the/fernbox/tree
quiet git clone --quiet "$src" "$one"
quiet git clone --quiet "$src" "$two"
quiet "$one/packaging/deb.sh"
quiet "$two/packaging/deb.sh"
deb=$one/build-deb/$name
[[ -f $deb ]] || fail "packaging/deb.sh made no $name"
[[ -f $two/build-deb/$name ]] || fail "the second build made no $name"
if ! cmp "$deb" "$two/build-deb/$name"; then
  # Which files differ (an empty diff: the archives' metadata).
  for d in "$one" "$two"; do
    dpkg-deb --info "$d/build-deb/$name" md5sums > "$d.md5sums"
  done
  diff "$one.md5sums" "$two.md5sums" >&2 || true
  fail "two builds of one commit gave different packages"
fi

# cpack run by hand in a build for /usr takes the commit's time as well.
mv "$deb" "$work/first.deb"
(cd "$one/build-deb" && quiet env -u SOURCE_DATE_EPOCH cpack -G DEB)
cmp "$deb" "$work/first.deb" || fail "cpack without SOURCE_DATE_EPOCH made another package than packaging/deb.sh"

# lintian, not as root (which it warns about) when that can be avoided.
lint=$work/lint
mkdir -m 0755 "$lint"
cp "$deb" "$lint/$name"
chmod 0644 "$lint/$name"
if [[ $(id -u) -eq 0 ]] && id nobody > /dev/null 2>&1; then
  mkdir "$lint/home"
  chown nobody "$lint/home"
  report=$(runuser -u nobody -- env HOME="$lint/home" TMPDIR="$lint/home" \
    lintian "$lint/$name" 2>&1) || true
else
  report=$(lintian "$lint/$name" 2>&1) || true
fi
[[ -z $report ]] || fail "lintian reports:"$'\n'"$report"

# Contents: under /usr only, the manuals gzipped, the Debian files, no
# maintainer scripts.
contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
for f in usr/bin/lorp usr/share/man/man1/lorp.1.gz usr/share/info/fernbox.info.gz \
         usr/share/locale/de/LC_MESSAGES/fernbox.mo usr/share/bash-completion/completions/lorp \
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
quiet dpkg-deb --extract "$deb" "$work/root"
gzip -dc "$work/root/usr/share/doc/fernbox/changelog.gz" | sed -n 1p | grep -q "^fernbox ($version) " \
  || fail "the changelog does not start with version $version"
grep -qx 'License: GPL-3+' "$work/root/usr/share/doc/fernbox/copyright" \
  || fail "the copyright file names no licence"

# Installed for real, when that disturbs nothing.
status=$(dpkg-query -W -f='${Status}' fernbox 2> /dev/null || true)
if [[ -n $status && $status != *" not-installed" ]]; then
  echo "package check: dpkg knows a fernbox package already ($status); not installing this one"
  echo "package check passed (without the installation)"
  exit 0
fi
# Someone else's apt or dpkg may hold the lock for a moment.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  installed=yes
  if "${as_root[@]}" dpkg -i "$deb" > "$work/install.log" 2>&1; then
    break
  fi
  installed=
  grep -qi 'lock' "$work/install.log" && [[ $attempt -lt 10 ]] || { cat "$work/install.log" >&2; fail "dpkg -i failed"; }
  sleep 3
done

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
