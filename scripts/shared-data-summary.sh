#!/bin/sh
# After the tests of a build: one line naming the tests that need the real
# files of ../shared/data and were skipped because they are not there. A
# clone with no ../shared beside it never had them: nothing to say there.
# Usage: scripts/shared-data-summary.sh BUILD_DIR
cd "$(dirname "$0")/.."
shared="$(cd .. && pwd)/shared"
data="$shared/data"
[ -d "$data" ] && exit 0
[ -d "$shared" ] || exit 0
names=$(cd "$1" && ctest -N -L shared_data | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ')
[ -n "$names" ] && echo "shared data: $data not found, so these tests were skipped: $names"
exit 0
