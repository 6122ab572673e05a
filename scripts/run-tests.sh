#!/usr/bin/env bash
# Runs every test of a configured build and prints what a reader needs: each failing
# test with its output, and ctest's closing summary. ctest's whole output, a line per
# test started and finished, goes to build/ctest.log.
#   scripts/run-tests.sh [PRESET] [ctest options...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
log=build/ctest.log
mkdir -p build
echo "ctest --preset $preset: the whole output goes to $log"
set +e
ctest --preset "$preset" --no-tests=error "$@" 2>&1 | tee "$log" |
    grep --line-buffered -v -E '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$'
statuses=("${PIPESTATUS[@]}")
set -e
# ctest's status is the tests'; grep's (1 when every line was left out) is not.
exit "${statuses[0]}"
