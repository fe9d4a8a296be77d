#!/bin/sh
# make lint: the fast gate before the tests.
#   1. every C++ file of the tree in clang-format's layout (.clang-format);
#   2. every include follows the layers of the folders (scripts/check-layers.py);
#   3. clang-tidy (.clang-tidy) over the program's sources, without findings.
# Usage: scripts/lint.sh BUILD_DIR JOBS (BUILD_DIR holds compile_commands.json).
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-2}
status=0

files=$(git ls-files '*.cc' '*.h')
unformatted=$(for f in $files; do clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done)
if [ -n "$unformatted" ]; then
  echo "lint: not in clang-format's layout (clang-format -i FILE):"
  echo "$unformatted" | sed 's/^/  /'
  status=1
fi

python3 scripts/check-layers.py . || status=1

sources=$(git ls-files main.cc 'app/*.cc' 'core/*.cc' 'address/*.cc' 'message/*.cc' 'msgapi/*.cc' 'bases/*.cc' \
  'outbound/*.cc' 'templates/*.cc' 'rules/*.cc' 'scan/*.cc' | grep -v '_test\.cc$')
# The build's flags are gcc's: a warning option clang does not know is no finding.
if ! echo "$sources" | xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
  2>/dev/null >"$build/clang-tidy.txt"; then
  grep -E "(warning|error):" "$build/clang-tidy.txt" || cat "$build/clang-tidy.txt"
  echo "lint: clang-tidy found the above (full output in $build/clang-tidy.txt)"
  status=1
fi

[ $status -eq 0 ] && echo "lint: clang-format, layers and clang-tidy clean"
exit $status
