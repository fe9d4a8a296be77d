#!/bin/sh
# Runs Bravik on the example setup in examples/demo. The example is copied to
# a scratch directory first (demo-run/ in the project, or the directory given
# as the second argument), so that the demo can be run again and again from
# the same starting point.
#
# Two runs: "bravik -c bravik.cfg" scans and routes the netmail, then
# "bravik -u -c bravik.cfg" unpacks the outbound it wrote into the TempMail
# base and routes that mail again. The status is 0 when both runs end with 0
# and no busy flag is left in the outbound.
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
  echo "== the outbound, as the mailer finds it (packets, file lists, no busy flags):"
  find outbound outbound.* -type f 2>/dev/null | sort | while read -r f; do
    case "$f" in
      *.?lo) echo "   $f:"; sed 's/^/      /' "$f" ;;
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

# One run of the program; its status is kept when it is the first failure.
run_bravik() {
  echo "== running: bravik $*"
  rc=0
  "$bin" "$@" || rc=$?
  echo "== exit status: $rc"
  if [ "$status" -eq 0 ]; then status=$rc; fi
}

status=0
echo "== Bravik demo in $run"
echo "== configuration (bravik.cfg):"
sed 's/^/   /' bravik.cfg
echo "== the nodelist (nodelist/NODELIST.075):"
sed 's/^/   /' nodelist/NODELIST.075

run_bravik -c bravik.cfg
show_outbound

echo "== unpacking the outbound into TempMail (netmail/) and routing it again:"
run_bravik -u -c bravik.cfg
show_outbound

if [ -f bravik.log ]; then
  echo "== log file of both runs (bravik.log):"
  sed 's/^/   /' bravik.log
fi
if [ -f traffic.log ]; then
  echo "== traffic log (traffic.log):"
  sed 's/^/   /' traffic.log
fi
echo "== files left in $run:"
find . -type f | sort | sed 's/^/   /'
echo "== demo status: $status"
exit "$status"
