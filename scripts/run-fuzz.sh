#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for FUZZ_SECONDS (default 60)
# on a copy of its seed corpus in a temporary directory, so the repository stays clean.
# Fails when a target finds a crash, a leak or a timeout, printing the reproducing
# input as a hex dump; a copy is kept in build-fuzz/artifacts/ for replaying it with
# `build-fuzz/bin/<target> <file>`. Prints one summary line per target.
#
#   FUZZ_SECONDS   run time per target (default 60)
#   FUZZ_JOBS      targets run at the same time (default: the number of cores)
#   FUZZ_TARGETS   space-separated subset of targets (default: every fuzz/fuzz_*.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

cmake --preset fuzz >/dev/null
if [ -n "${FUZZ_TARGETS:-}" ]; then
  cmake --build --preset fuzz --target "${targets[@]}"
else
  # Everything, not only the targets: the one clang build of the module and pcmhost,
  # so that a warning only clang gives fails here too.
  cmake --build --preset fuzz
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pcmaudio-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts="$root/build-fuzz/artifacts"
mkdir -p "$artifacts"

# A finding must stop the target at once and leave its input behind; leaks count.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

hexdump_file() {
  if command -v xxd >/dev/null; then xxd "$1" | head -n 256; else od -A x -t x1z -v "$1" | head -n 256; fi
}

run_target() {
  local target=$1
  local dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  if [ -d "fuzz/corpus/$target" ]; then
    cp -R "fuzz/corpus/$target/." "$dir/corpus/"
  fi
  local seeds
  seeds=$(find "$dir/corpus" -type f | wc -l)
  echo "$seeds" >"$dir/seeds"
  # Run from the target's own directory, with its own TMPDIR for the targets' private
  # directories (which a crash leaves behind): nothing lands in the tree or in /tmp.
  local status=0
  (cd "$dir" && TMPDIR="$dir/tmp" "$root/build-fuzz/bin/$target" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" corpus) >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
summary=()
for target in "${targets[@]}"; do
  dir="$work/$target"
  status=$(cat "$dir/status" 2>/dev/null || echo 1)
  executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$dir/log" | tail -n 1)
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$dir/log" | tail -n 1)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  found=$(find "$dir/artifacts" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    echo "=== $target FAILED (exit $status) ==="
    # The report libFuzzer and the sanitizers printed, without the progress lines.
    grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED)|^[[:space:]]+NEW_FUNC' "$dir/log" | tail -n 80
    for artifact in "$dir"/artifacts/*; do
      [ -f "$artifact" ] || continue
      cp "$artifact" "$artifacts/$target-$(basename "$artifact")"
      echo "--- reproducing input ($(wc -c <"$artifact") bytes), kept as" \
        "build-fuzz/artifacts/$target-$(basename "$artifact"):"
      hexdump_file "$artifact"
    done
    summary+=("$(printf '%-22s FAILED  %s executions' "$target" "${executions:-?}")")
  else
    summary+=("$(printf '%-22s ok      %s executions in %ss (%s/s), corpus %s -> %s' \
      "$target" "${executions:-?}" "$seconds" "${rate:-?}" "$(cat "$dir/seeds")" "$corpus")")
  fi
done

echo "=== fuzzing summary ==="
printf '%s\n' "${summary[@]}"
exit "$failed"
