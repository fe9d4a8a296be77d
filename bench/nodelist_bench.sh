#!/bin/bash
# Nodelist benchmark: compiles the largest nodelist of the test data into a
# Bravik index and loads it again unchanged, next to crashlist (crashmail's
# nodelist compiler) compiling the same file in the same run. Prints the best
# of several rounds of each and the ratios; asserts nothing about speed.
#
#   bench/nodelist_bench.sh [path/to/bravik] [rounds]
set -u

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BRAVIK="${1:-$ROOT/build/bravik}"
ROUNDS="${2:-5}"
DATA="${BRAVIK_DATA:-$ROOT/../shared/data}/nodelist"

if [ ! -x "$BRAVIK" ]; then
  echo "nodelist_bench: no bravik binary at $BRAVIK (build first)" >&2
  exit 1
fi
BRAVIK="$(cd "$(dirname "$BRAVIK")" && pwd)/$(basename "$BRAVIK")"
if [ ! -d "$DATA" ]; then
  echo "nodelist_bench: no test data at $DATA, skipped" >&2
  exit 0
fi
# The largest nodelist file of the data.
LIST="$(ls -S "$DATA"/NODELIST.* 2>/dev/null | head -n 1)"
if [ -z "$LIST" ]; then
  echo "nodelist_bench: no NODELIST.* in $DATA, skipped" >&2
  exit 0
fi
HAVE_CRASHLIST=1
command -v crashlist >/dev/null 2>&1 || HAVE_CRASHLIST=0

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
NAME="$(basename "$LIST")"
mkdir -p "$WORK/bravik" "$WORK/crashlist"
ln -s "$LIST" "$WORK/bravik/$NAME"
ln -s "$LIST" "$WORK/crashlist/$NAME"
echo "$NAME" > "$WORK/crashlist/cmnodelist.prefs"
cat > "$WORK/bravik/bravik.cfg" <<EOF
Address: 2:5020/9999
Nodelist: $NAME
IndexFile: bench.ndl
EOF
echo "Address: 2:5020/9999" > "$WORK/bravik/empty.cfg"

now_ns() { date +%s%N; }
# Runs a command in a directory; prints its time in microseconds, or fails.
time_us() {
  local dir="$1"; shift
  local t0 t1
  t0=$(now_ns)
  (cd "$dir" && "$@" >/dev/null 2>&1) || return 1
  t1=$(now_ns)
  echo $(( (t1 - t0) / 1000 ))
}
best() { sort -n | head -n 1; }

compile_times=(); load_times=(); empty_times=(); crash_times=()
for ((i = 0; i < ROUNDS; i++)); do
  rm -f "$WORK/bravik/bench.ndl"
  t=$(time_us "$WORK/bravik" "$BRAVIK" -c bravik.cfg) || { echo "nodelist_bench: bravik failed" >&2; exit 1; }
  compile_times+=("$t")
  t=$(time_us "$WORK/bravik" "$BRAVIK" -c bravik.cfg) || { echo "nodelist_bench: bravik failed" >&2; exit 1; }
  load_times+=("$t")
  t=$(time_us "$WORK/bravik" "$BRAVIK" -c empty.cfg) || { echo "nodelist_bench: bravik failed" >&2; exit 1; }
  empty_times+=("$t")
  if [ "$HAVE_CRASHLIST" = 1 ]; then
    rm -f "$WORK/crashlist/cmnodelist.index"
    t=$(time_us "$WORK/crashlist" crashlist "$WORK/crashlist") || { echo "nodelist_bench: crashlist failed" >&2; exit 1; }
    crash_times+=("$t")
  fi
done

compile=$(printf '%s\n' "${compile_times[@]}" | best)
load=$(printf '%s\n' "${load_times[@]}" | best)
empty=$(printf '%s\n' "${empty_times[@]}" | best)
index_size=$(stat -c %s "$WORK/bravik/bench.ndl")
lines=$(wc -l < "$LIST")

echo "nodelist benchmark: $NAME, $(stat -L -c %s "$LIST") bytes, $lines lines, best of $ROUNDS"
printf '  %-38s %10d us  (index %d bytes)\n' "bravik: compile and load (whole run)" "$compile" "$index_size"
printf '  %-38s %10d us\n' "bravik: load unchanged index (run)" "$load"
printf '  %-38s %10d us\n' "bravik: run without nodelist" "$empty"
if [ "$HAVE_CRASHLIST" = 1 ]; then
  crash=$(printf '%s\n' "${crash_times[@]}" | best)
  crash_size=$(stat -c %s "$WORK/crashlist/cmnodelist.index")
  printf '  %-38s %10d us  (index %d bytes)\n' "crashlist: compile" "$crash" "$crash_size"
  awk -v a="$compile" -v b="$crash" -v c="$load" 'BEGIN {
    if (b > 0) {
      printf "  ratio bravik compile / crashlist compile: %.2f\n", a / b
      printf "  ratio bravik load / crashlist compile:    %.2f\n", c / b
    }
  }'
else
  echo "  crashlist not installed: no comparison"
fi
