#!/bin/sh
# Runs Bravik on the example setup in examples/demo. The example is copied to
# a scratch directory first (demo-run/ in the project), so that the demo can
# be run again and again from the same starting point.
set -e
bin=$(realpath "${1:-build/bravik}")
root=$(cd "$(dirname "$0")/.." && pwd)
run="$root/demo-run"

rm -rf "$run"
mkdir -p "$run"
cp -R "$root/examples/demo/." "$run/"
cd "$run"

echo "== Bravik demo in $run"
echo "== configuration (bravik.cfg):"
sed 's/^/   /' bravik.cfg
echo "== running: bravik -c bravik.cfg"
status=0
"$bin" -c bravik.cfg || status=$?
echo "== exit status: $status"
if [ -f bravik.log ]; then
  echo "== log file (bravik.log):"
  sed 's/^/   /' bravik.log
fi
if [ -d outbound ]; then
  echo "== the outbound, as the mailer finds it (packets, file lists, no busy flags):"
  find outbound outbound.* -type f 2>/dev/null | sort | while read -r f; do
    case "$f" in
      *.?lo) echo "   $f:"; sed 's/^/      /' "$f" ;;
      *) echo "   $f ($(wc -c < "$f") bytes)" ;;
    esac
  done
fi
echo "== files left in $run:"
find . -type f | sort | sed 's/^/   /'
exit "$status"
