# Sourced by the documentation tests: help_options prints the options that a
# help text on standard input lists (-c, --bytes, ...), one a line, sorted.
# An option line begins with blanks and a hyphen; its option column ends at
# the first two blanks in a row, so the descriptions do not count.
help_options ()
{
  local line col
  while IFS= read -r line; do
    [[ $line =~ ^\ +- ]] || continue
    col=${line#"${line%%[! ]*}"}
    col=${col%%  *}
    grep -oE -- '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*' <<< "$col" | sed 's/^[ ,]*//'
  done | LC_ALL=C sort -u
}
