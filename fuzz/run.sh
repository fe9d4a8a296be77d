#!/bin/sh
# Builds the fuzz targets and runs each for a bounded time.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS (default $FUZZ_TIME, else 60) is the time of each target; without
# targets every one in fuzz/*_fuzz.cc runs, one after another. First every
# kept crashing input under fuzz/regress/<target>/ is run once, then the
# target fuzzes from its corpus: build-fuzz/corpus/<target> (kept between
# runs, grown by the fuzzer), the seeds in fuzz/seeds/<target>/ and the
# target's files in ../shared/data when they are there (read in place, never
# copied). A crash leaves its input in build-fuzz/artifacts/<target>/ and
# ends the script with status 1.
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD_FUZZ:-build-fuzz}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
TIME=${1:-${FUZZ_TIME:-60}}
[ $# -gt 0 ] && shift
CXX_FUZZ=${CXX_FUZZ:-clang++}
DATA=$ROOT/../shared/data

cmake -S fuzz -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "${JOBS:-2}" >/dev/null

# Options of one target: the largest input, the folders of the project and
# the shared data it takes seeds from, and whether it makes seeds of its own
# (BRAVIK_FUZZ_SEEDS: the target writes them with the program's own writer).
# A target whose input begins with control bytes (PREFIX, printf notation)
# gets the shared files with those bytes in front, made in the build folder.
target_options() {
  REPO=""
  MADE=""
  PREFIX=""
  case "$1" in
    addr_fuzz) MAXLEN=256; SHARED="" ;;
    config_fuzz) MAXLEN=24576; SHARED=""; REPO="examples" ;;
    message_text_fuzz) MAXLEN=16384; SHARED="msg packets" ;;
    nodelist_compile_fuzz) MAXLEN=65536; SHARED="nodelist/fixtures nodelist/variants pointlist" ;;
    nodelist_index_fuzz) MAXLEN=16384; SHARED="" ;;
    msg_reader_fuzz) MAXLEN=65536; SHARED="msg"; PREFIX='\000' ;;
    pkt_base_fuzz | unpack_fuzz) MAXLEN=65536; SHARED="packets"; PREFIX='\005' ;;
    squish_fuzz | jam_fuzz) MAXLEN=65536; SHARED=""; MADE=1 ;;
    *) MAXLEN=65536; SHARED="" ;;
  esac
}

if [ $# -gt 0 ]; then
  TARGETS="$*"
else
  TARGETS=$(cat "$BUILD/targets.txt")
fi

failed=""
for t in $TARGETS; do
  target_options "$t"
  bin="$BUILD/$t"
  [ -x "$bin" ] || { echo "fuzz: no target $t"; exit 1; }
  corpus="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"

  regress=$(ls "fuzz/regress/$t/" 2>/dev/null || true)
  if [ -n "$regress" ]; then
    if ! "$bin" -runs=1 "$ROOT/fuzz/regress/$t"/* >"$artifacts/regress.log" 2>&1; then
      echo "fuzz: $t fails on a kept input (fuzz/regress/$t), see $artifacts/regress.log"
      failed="$failed $t"
      continue
    fi
  fi

  dirs="$corpus"
  [ -d "fuzz/seeds/$t" ] && dirs="$dirs $ROOT/fuzz/seeds/$t"
  if [ -n "$MADE" ]; then
    BRAVIK_FUZZ_SEEDS="$BUILD/made-seeds/$t" "$bin" >/dev/null 2>&1 || { echo "fuzz: $t cannot make its seeds"; exit 1; }
    dirs="$dirs $BUILD/made-seeds/$t"
  fi
  for d in $REPO; do
    [ -d "$d" ] && dirs="$dirs $ROOT/$d"
  done
  for d in $SHARED; do
    [ -d "$DATA/$d" ] || continue
    if [ -z "$PREFIX" ]; then
      dirs="$dirs $DATA/$d"
      continue
    fi
    made="$BUILD/made-seeds/$t/$(echo "$d" | tr / _)"
    mkdir -p "$made"
    n=0
    find "$DATA/$d" -type f | sort | while read -r f; do
      n=$((n + 1))
      { printf "$PREFIX"; cat "$f"; } >"$made/$n"
    done
    dirs="$dirs $made"
  done
  log="$artifacts/fuzz.log"
  # shellcheck disable=SC2086
  if "$bin" -max_total_time="$TIME" -max_len="$MAXLEN" -timeout=20 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$artifacts/" $dirs >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz: $t ${TIME}s, ${runs:-?} inputs, no crash"
  else
    echo "fuzz: $t CRASHED, see $log and $artifacts/"
    grep -m1 -E "ERROR|bravik fuzz|runtime error" "$log" || true
    failed="$failed $t"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzz: failed:$failed"
  exit 1
fi
