#!/bin/bash
# Mask matching benchmark: builds bench/match_bench.cc against the library of
# a build directory and runs it (one message against 100 masks). Prints the
# time per message; asserts nothing about speed.
#
#   bench/match_bench.sh [build-dir] [rounds]
set -eu

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
ROUNDS="${2:-20000}"
LIB="$BUILD/libbravik_lib.a"
if [ ! -f "$LIB" ]; then
  echo "match_bench: no library at $LIB (build first)" >&2
  exit 1
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
"${CXX:-c++}" -std=c++20 -O2 -I"$ROOT" "$ROOT/bench/match_bench.cc" "$LIB" -o "$WORK/match_bench"
"$WORK/match_bench" "$ROUNDS"
