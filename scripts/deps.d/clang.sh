#!/bin/sh
# clang with libFuzzer, for the fuzz targets in fuzz/ (make fuzz, and the
# short fuzz pass of make check). Does nothing when clang can already build
# a fuzzer.
set -e
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
can_fuzz() {
  command -v clang++ >/dev/null 2>&1 || return 1
  dir=$(mktemp -d)
  printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' >"$dir/t.cc"
  ok=0
  clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cc" -o "$dir/t" >/dev/null 2>&1 || ok=1
  rm -rf "$dir"
  return $ok
}
can_fuzz && exit 0
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing clang (libFuzzer)"
$SUDO apt-get update -qq || true
$SUDO apt-get install -y -qq --no-install-recommends clang >/dev/null
if ! can_fuzz; then
  # The runtime libraries come apart from the compiler in some releases.
  version=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  $SUDO apt-get install -y -qq --no-install-recommends "libclang-rt-$version-dev" >/dev/null
fi
can_fuzz
