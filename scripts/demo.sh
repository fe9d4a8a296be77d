#!/bin/sh
# Runs Bravik on the example setup in examples/demo and tells the story in
# a screen or two. The example is copied to a scratch directory first
# (demo-run/ in the project, or the directory given as the second argument),
# so that the demo can be run again and again from the same start.
#
# Two runs: "bravik -c bravik.cfg" scans and routes the netmail, then
# "bravik -u -c bravik.cfg" unpacks the outbound it wrote into the TempMail
# base and routes that mail again. Before the first, "bravik -n" (the dry
# run) tells for each message the mask that matches and what its actions
# do. The program's whole output stays in run-1.out and run-2.out, the log
# in bravik.log. The status is 0 when both runs end with 0 and no busy flag
# is left in the outbound.
set -e
bin=$(realpath "${1:-build/bravik}")
root=$(cd "$(dirname "$0")/.." && pwd)
run="${2:-$root/demo-run}"

rm -rf "$run"
mkdir -p "$run"
cp -R "$root/examples/demo/." "$run/"
cd "$run"

# The outbound as the mailer finds it: packets, file lists, and no busy flags.
show_outbound() {
  files=$(find outbound outbound.* -type f 2>/dev/null | sort)
  if [ -z "$files" ]; then
    echo "   (empty)"
    return
  fi
  echo "$files" | while read -r f; do
    case "$f" in
      *.?lo) echo "   $f: $(tr '\n' ' ' < "$f")" ;;
      *) echo "   $f ($(wc -c < "$f") bytes)" ;;
    esac
  done
  flags=$(find outbound outbound.* -type f \( -name '*.bsy' -o -name '*.bvk' \) 2>/dev/null || true)
  if [ -n "$flags" ]; then
    echo "== busy flags left behind:"
    echo "$flags" | sed 's/^/   /'
    status=1
  fi
}

# One run of the program, its output kept in run-N.out; its status is kept
# when it is the first failure.
run_bravik() {
  out=$1
  shift
  rc=0
  "$bin" "$@" >"$out" 2>&1 || rc=$?
  echo "== bravik $*: exit status $rc (its output: $out)"
  if [ "$status" -eq 0 ]; then status=$rc; fi
  # What went wrong, if anything, is shown here too.
  grep -E '^Error|Unable|^bravik: status' "$out" | sed 's/^/   /' || true
}

# The dry run's lines, one per message with its mask and the actions in
# one line each: "netmail/1.msg ... / bravik.cfg:36 Mask: ... / route ...".
story() {
  awk '
    /^Scanning|^  no mask/ { next }
    /^[^ ].*: from "/ { print "   " $0; next }
    /^  [^ ].*:[0-9]+ / { sub(/^  /, ""); sub(/ .*Mask: /, " "); print "      matched " $0; next }
    /^    would / { sub(/^    would /, ""); print "        " $0 }
  ' "$1"
}

status=0
echo "== Bravik demo in $run, the configuration in bravik.cfg"
echo "== the outbound before the first run:"
show_outbound
"$bin" -n -c bravik.cfg >dry-run.out 2>&1 || true
echo "== what the first run finds: each message, the mask that matches (file:line) and what is done:"
story dry-run.out
run_bravik run-1.out -c bravik.cfg
grep -E '^Messages scanned|^Total' run-1.out | sed 's/^/   /'
echo "== the outbound after it, as the mailer finds it:"
show_outbound

echo "== the second run unpacks the outbound into TempMail (netmail/) and routes it again:"
run_bravik run-2.out -u -c bravik.cfg
grep -E '^Unpack|^Messages scanned|^Total' run-2.out | sed 's/^/   /'
echo "== the outbound after it (the same packets and lists again):"
show_outbound
echo "== the whole log is in $run/bravik.log ($(wc -l < bravik.log) lines), the routed mail in traffic.log"
echo "== demo status: $status"
exit "$status"
