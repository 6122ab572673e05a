#!/usr/bin/env bash
# The Release and Debug builds with GCC and clang that the rest of CI does not make
# (the package build is GCC Release, `make test` GCC RelWithDebInfo), warnings as
# errors, each as a packager configures it: plain cmake with CMAKE_BUILD_TYPE. Lean,
# for time: no benchmarks or fuzzers, and the test suite on clang Release only.
#   scripts/build-matrix.sh [BUILD_ROOT]     (default: build-matrix)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-matrix}
jobs=${JOBS:-$(nproc)}

build() {  # COMPILER BUILD_TYPE TESTS
  local cc=$1 type=$2 tests=$3 cxx dir
  case $cc in gcc) cxx=g++ ;; clang) cxx=clang++ ;; esac
  dir=$root/$cc-${type,,}
  echo "--- $cc $type (tests $tests)"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DPCMAUDIO_WERROR=ON \
    -DPCMAUDIO_BUILD_TESTS="$tests" -DPCMAUDIO_BUILD_BENCH=OFF -DPCMAUDIO_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  if [ "$tests" = ON ]; then
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
  fi
}

build gcc Debug OFF
build clang Release ON
build clang Debug OFF
