#!/bin/bash
# Route benchmark: N netmails in a *.MSG base routed to a few dozen nodes
# (and some of their points) by Bravik, next to crashmail exporting the same
# messages from its *.MSG netmail area into packets for the same nodes, in
# the same run. Prints the best of several rounds of each, messages per
# second and the ratio; asserts nothing about speed.
#
#   bench/route_bench.sh [path/to/bravik] [messages] [rounds]
set -u

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BRAVIK="${1:-$ROOT/build/bravik}"
N="${2:-2000}"
ROUNDS="${3:-3}"
NODES=36

if [ ! -x "$BRAVIK" ]; then
  echo "route_bench: no bravik binary at $BRAVIK (build first)" >&2
  exit 1
fi
BRAVIK="$(cd "$(dirname "$BRAVIK")" && pwd)/$(basename "$BRAVIK")"
command -v python3 >/dev/null 2>&1 || { echo "route_bench: python3 is needed to make the messages" >&2; exit 1; }
HAVE_CRASHMAIL=1
command -v crashmail >/dev/null 2>&1 || HAVE_CRASHMAIL=0

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# N stored netmails from 2:5020/1, each to one of the nodes 2:5020/1000 and
# up (every fifth to a point), with INTL, MSGID and a body of a few lines.
make_messages() {
  python3 - "$1" "$N" "$NODES" <<'EOF'
import struct, sys
out, n, nodes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def field(s, size):
    b = s.encode()[:size - 1]
    return b + b"\0" * (size - len(b))
for i in range(1, n + 1):
    node = 1000 + i % nodes
    point = (i % 7) if i % 5 == 0 else 0
    head = field("Bench Sender", 36) + field("Bench Receiver", 36) + field("Benchmark message %d" % i, 72)
    head += field("05 Jan 99  13:45:07", 20)
    # timesRead destNode origNode cost origNet destNet, stamps, replyTo attr nextReply
    head += struct.pack("<6H", 0, node, 1, 0, 5020, 5020) + b"\0" * 8 + struct.pack("<3H", 0, 0x0101, 0)
    text = "\x01INTL 2:5020/%d 2:5020/1\r" % node
    if point:
        text += "\x01TOPT %d\r" % point
    text += "\x01MSGID: 2:5020/1 %08x\r\x01PID: bench\r" % i
    text += "Hello,\r\rthis is benchmark message number %d.\rIt has a few lines of text\rso that packets grow.\r\r--- bench\r" % i
    with open("%s/%d.msg" % (out, i), "wb") as f:
        f.write(head + text.encode() + b"\0")
EOF
}

now_ns() { date +%s%N; }

# One round of Bravik: fresh messages, empty outbound; prints microseconds.
bravik_round() {
  local d="$WORK/bravik"
  rm -rf "$d" && mkdir -p "$d/netmail" "$d/out"
  make_messages "$d/netmail"
  cat > "$d/bravik.cfg" <<EOF
Address: 2:5020/1
Outbound: $d/out
ScanDir: $d/netmail
Mask: * * * * * *
Action: Route Normal %
EOF
  local t0 t1
  t0=$(now_ns)
  (cd "$d" && "$BRAVIK" -c bravik.cfg >/dev/null 2>&1) || { echo "route_bench: bravik failed" >&2; return 1; }
  t1=$(now_ns)
  local left
  left=$(ls "$d/netmail" | wc -l)
  [ "$left" -eq 0 ] || { echo "route_bench: bravik left $left messages" >&2; return 1; }
  echo $(( (t1 - t0) / 1000 ))
}

# One round of crashmail exporting the same netmail into packets.
crashmail_round() {
  local d="$WORK/crashmail"
  rm -rf "$d" && mkdir -p "$d/netmail" "$d/out" "$d/in" "$d/tmp" "$d/bad"
  make_messages "$d/netmail"
  cat > "$d/cm.prefs" <<EOF
SYSOP "Bench"
LOGFILE "$d/cm.log"
LOGLEVEL 1
DUPEFILE "$d/dupes" 200
DUPEMODE IGNORE
STATSFILE "$d/stats"
INBOUND "$d/in"
OUTBOUND "$d/out"
TEMPDIR "$d/tmp"
CREATEPKTDIR "$d/tmp"
PACKETDIR "$d/out"
DEFAULTZONE 2
AKA 2:5020/1.0
DOMAIN "FidoNet"
ROUTE "*:*/*.*" "*:*/*.*" 2:5020/1.0
NETMAIL "NETMAIL" 2:5020/1.0 MSG "$d/netmail"
AREA "BAD" 2:5020/1.0 MSG "$d/bad"
EOF
  local t0 t1
  t0=$(now_ns)
  crashmail SETTINGS "$d/cm.prefs" SCAN >/dev/null 2>&1 || { echo "route_bench: crashmail failed" >&2; return 1; }
  t1=$(now_ns)
  echo $(( (t1 - t0) / 1000 ))
}

best() {
  local fn="$1" b="" t
  for _ in $(seq "$ROUNDS"); do
    t=$($fn) || return 1
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

rate() { awk -v n="$N" -v us="$1" 'BEGIN { r = 0; if (us > 0) r = n * 1000000 / us; printf "%.0f", r }'; }

echo "route_bench: $N netmails to $NODES nodes and their points, best of $ROUNDS rounds"
B=$(best bravik_round) || exit 1
PKTS=$(find "$WORK/bravik/out" -name '*.out' | wc -l)
echo "  bravik     $(awk -v us="$B" 'BEGIN { printf "%9.1f ms", us / 1000 }')  $(rate "$B") msg/s  ($PKTS packets)"
if [ "$HAVE_CRASHMAIL" = 1 ]; then
  C=$(best crashmail_round) || exit 1
  CPKTS=$(find "$WORK/crashmail/out" -type f | wc -l)
  echo "  crashmail  $(awk -v us="$C" 'BEGIN { printf "%9.1f ms", us / 1000 }')  $(rate "$C") msg/s  ($CPKTS files)"
  echo "  ratio bravik/crashmail time: $(awk -v b="$B" -v c="$C" 'BEGIN { r = 0; if (c > 0) r = b / c; printf "%.2f", r }')"
else
  echo "  crashmail not installed: no comparison"
fi
