#!/usr/bin/env bash
# Runs pcmhost encode under valgrind's memcheck: on the built-in test tone, on a
# headerless PCM input, and on that input fitted to DVD (rate conversion, dither and
# channel duplication in the host). Fails on any memory error or any definite or indirect
# leak, and when an encode does not produce its WAV file.
#
#   VALGRIND_BUILD_DIR  the build whose bin/pcmhost and lib/PCMAudio.so are checked
#                       (default: build, the default preset's; configured and built
#                       when it has no pcmhost yet)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${VALGRIND_BUILD_DIR:-$root/build}
if [ ! -x "$build/bin/pcmhost" ]; then
  if [ "$build" = "$root/build" ]; then
    cmake --preset default >/dev/null
  else
    cmake --preset default -B "$build" >/dev/null
  fi
  cmake --build "$build" --target pcmhost PCMAudio
fi
pcmhost="$build/bin/pcmhost"

work=$(mktemp -d "${TMPDIR:-/tmp}/pcmaudio-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Half a second of 24-bit mono at 44100 Hz: a format other than the tone's, with an odd
# sample size that the codec writes in 3-byte elements.
head -c $((44100 / 2 * 3)) /dev/urandom >"$work/input.raw"

failed=0
check() {
  local name=$1 output=$2
  shift 2
  local start status=0
  start=$(date +%s)
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --error-exitcode=1 --track-origins=yes \
    --log-file="$work/$name.valgrind" "$pcmhost" encode "$@" -o "$output" \
    >"$work/$name.out" 2>&1 || status=$?
  local seconds=$(($(date +%s) - start))
  local errors
  errors=$(awk '/ERROR SUMMARY:/ {print $4}' "$work/$name.valgrind" | tail -n 1)
  if [ "$status" -ne 0 ] || [ ! -s "$output" ] || [ "$(wc -c <"$output")" -le 44 ]; then
    failed=1
    echo "=== $name FAILED (exit $status, ${errors:-?} errors, ${seconds}s) ==="
    cat "$work/$name.out"
    cat "$work/$name.valgrind"
  else
    echo "$name: ok, ${errors:-0} errors, no definite or indirect leak, $(wc -c <"$output") bytes written, ${seconds}s"
  fi
}

check default-tone "$work/tone.wav" -q
check raw-input "$work/raw.wav" -q --raw --rate 44100 --bits 24 --channels 1 --format any \
  --buffer 4098 "$work/input.raw"
check raw-input-fitted "$work/fitted.wav" -q --raw --rate 44100 --bits 24 --channels 1 \
  --format dvd --fit --buffer 4096 "$work/input.raw"

exit "$failed"
