#!/bin/sh
# ctest, with its lines kept under 100 characters. ctest pads every result
# line to the longest test name of the run; here the padding is cut to what
# the line has room for, and a name too long for a line of its own is
# shortened in the middle ("..."). The failure list at the end keeps the
# whole names, and the output of a failed test is passed on as it is.
# Usage: scripts/ctest-lines.sh BUILD_DIR [CTEST OPTION...]; the exit status
# is ctest's.
build=$1
shift
status=$(mktemp)
{
  (cd "$build" && ctest "$@" 2>&1)
  echo $? >"$status"
} | awk -v width=99 '
# A name cut to n characters: its beginning and its end.
function cut(name, n,   head) {
  if (length(name) <= n) return name
  head = int((n - 3) / 2)
  return substr(name, 1, head) "..." substr(name, length(name) - (n - 3 - head) + 1)
}
# "  Start 12: Name"
/^ *Start +[0-9]+: / {
  match($0, /^ *Start +[0-9]+: /)
  prefix = substr($0, 1, RLENGTH)
  print prefix cut(substr($0, RLENGTH + 1), width - RLENGTH)
  fflush()
  next
}
# "3/40 Test #12: Name .....   Passed    0.01 sec" (or "***Failed", ...)
/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / && match($0, / \.+(\*\*\*| +)[A-Z]/) {
  match($0, /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /)
  prefix = substr($0, 1, RLENGTH)
  w = length($0) < width ? length($0) : width
  rest = substr($0, RLENGTH + 1)
  match(rest, / \.+(\*\*\*| +)[A-Z]/)
  name = substr(rest, 1, RSTART - 1)
  outcome = substr(rest, RSTART + 1)
  sub(/^\.+/, "", outcome)
  name = cut(name, w - length(prefix) - length(outcome) - 4)  # " ..." at least
  dots = w - length(prefix) - length(name) - length(outcome) - 1
  if (dots < 3) dots = 3
  line = prefix name " "
  for (i = 0; i < dots; i++) line = line "."
  print line outcome
  fflush()
  next
}
{ print; fflush() }
'
code=$(cat "$status")
rm -f "$status"
exit "${code:-1}"
