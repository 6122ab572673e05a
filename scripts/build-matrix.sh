#!/usr/bin/env bash
# The Release and Debug builds with GCC and clang that the rest of CI does not make
# (the package build is GCC Release, `make test` GCC RelWithDebInfo), warnings as
# errors, each as a packager configures it: plain cmake with CMAKE_BUILD_TYPE. Lean,
# for time: no benchmarks or fuzzers, and the test suite on clang Release only (the
# other stages run it with GCC, plain and under both sanitizers). The two Debug
# builds, which build no tests, run beside clang Release at a lower priority, on the
# cores that its test run leaves idle while its tests wait on pipes and files; their
# output follows clang Release's.
#   scripts/build-matrix.sh [BUILD_ROOT]     (default: build-matrix)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-matrix}
jobs=${JOBS:-$(nproc)}

build() {  # COMPILER BUILD_TYPE TESTS
  local cc=$1 type=$2 tests=$3 cxx dir start
  case $cc in gcc) cxx=g++ ;; clang) cxx=clang++ ;; esac
  dir=$root/$cc-${type,,}
  start=$(date +%s)
  echo "--- $cc $type (tests $tests)"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DPCMAUDIO_WERROR=ON \
    -DPCMAUDIO_BUILD_TESTS="$tests" -DPCMAUDIO_BUILD_BENCH=OFF -DPCMAUDIO_BUILD_FUZZ=OFF >/dev/null || return
  cmake --build "$dir" -j "$jobs" || return
  if [ "$tests" = ON ]; then
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error || return
  fi
  echo "--- $cc $type: $(($(date +%s) - start)) s"
}

mkdir -p "$root"
debugLog=$root/debug-builds.log
# The lane lowers its own priority first, so that every compiler it starts inherits it.
(
  renice -n 10 -p "$BASHPID" >/dev/null 2>&1 || true
  build gcc Debug OFF && build clang Debug OFF
) >"$debugLog" 2>&1 &
debugBuilds=$!

release=0
build clang Release ON || release=$?
debug=0
wait "$debugBuilds" || debug=$?
cat "$debugLog"
[ "$debug" -eq 0 ] || echo "--- a Debug build failed (above)" >&2
[ "$release" -eq 0 ] && [ "$debug" -eq 0 ]
