#!/usr/bin/env bash
# Configures, builds and tests one sanitizer preset: asan (AddressSanitizer with
# UndefinedBehaviorSanitizer and leak checking) or tsan (ThreadSanitizer). Any report
# fails the test that produced it, and so the script.
#
#   scripts/run-sanitizers.sh asan|tsan [extra ctest arguments]
#   SANITIZER_JOBS       build and test parallelism (default: the number of cores)
#   SANITIZER_BUILD_DIR  build there instead of the preset's directory
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-}
case "$preset" in
  asan | tsan) ;;
  *)
    echo "usage: $0 asan|tsan [ctest arguments]" >&2
    exit 2
    ;;
esac
shift
jobs=${SANITIZER_JOBS:-$(nproc)}

# Reports stop the process with a failing status, so no finding passes as a test pass.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# ThreadSanitizer suppressions, for the C library only: its internal locks are invisible
# to the sanitizer, which does not instrument it.
suppressions=$(mktemp "${TMPDIR:-/tmp}/pcmaudio-tsan.XXXXXX")
trap 'rm -f "$suppressions"' EXIT
cat >"$suppressions" <<'EOF'
# glibc's tzset() frees and re-duplicates its copy of TZ under glibc's own tzset_lock.
# Two threads that ask for the local time for the first time (TimeUtils calls tzset()
# once per thread) are reported as a free/strdup race inside the C library.
race:tzset_internal
EOF
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

start=$(date +%s)
status=0
if [ -n "${SANITIZER_BUILD_DIR:-}" ]; then
  cmake --preset "$preset" -B "$SANITIZER_BUILD_DIR"
  cmake --build "$SANITIZER_BUILD_DIR" -j "$jobs"
  built=$(date +%s)
  ctest --test-dir "$SANITIZER_BUILD_DIR" --output-on-failure -j "$jobs" "$@" || status=$?
else
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  built=$(date +%s)
  ctest --preset "$preset" -j "$jobs" "$@" || status=$?
fi
end=$(date +%s)
echo "=== $preset: build $((built - start))s, tests $((end - built))s, exit $status ==="
exit "$status"
