#!/usr/bin/env bash
# The manual page renders without a single warning, and so does the Texinfo
# manual.  Neither groff nor makeinfo fails on a warning, so any output on
# standard error fails the check.
set -euo pipefail

warnings=$(groff -man -ww -z doc/lorp.1 2>&1 > /dev/null) || true
if [[ -n $warnings ]]; then
  echo "groff warns about doc/lorp.1:" >&2
  echo "$warnings" >&2
  exit 1
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! warnings=$(makeinfo --no-split -D "VERSION check" --output="$out/fernbox.info" doc/fernbox.texi 2>&1) \
    || [[ -n $warnings ]]; then
  echo "makeinfo warns about doc/fernbox.texi:" >&2
  echo "$warnings" >&2
  exit 1
fi
echo "manual page and info manual render without warnings"
