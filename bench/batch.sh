#!/usr/bin/env bash
# Many files at once: `pcmhost encode IN... --output-dir DIR -j N` against an
# `xargs -P N` loop of single pcmhost runs and of sox over the same files.
#
#   bench/batch.sh          (make bench runs it after bench/run.sh)
#
# Environment:
#   BATCH_FILES       number of inputs (16)
#   BATCH_SIZE_MB     MiB of each input (64)
#   BATCH_ROUNDS      rounds; the commands alternate round by round (7)
#   BATCH_PARALLEL    the worker counts compared (1 2 4 8)
#   BENCH_BUILD_DIR   build tree with bin/pcmhost (build)
#
# Writes bench/results/batch.md; works in bench/work/batch.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=$(cd "${BENCH_BUILD_DIR:-$top/build}" && pwd)
pcmhost=$build/bin/pcmhost
work=$here/work/batch
results=$here/results
files=${BATCH_FILES:-16}
size_mb=${BATCH_SIZE_MB:-64}
rounds=${BATCH_ROUNDS:-7}
parallel=${BATCH_PARALLEL:-1 2 4 8}

say() { printf '%s\n' "$*" >&2; }
die() { say "bench: $*"; exit 1; }

[ -x "$pcmhost" ] || die "$pcmhost is missing; build first (make bench)"
for tool in sox xargs cmp; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/install-deps.sh"
done

mkdir -p "$work/in" "$results"
cd "$work"

# ---- The inputs: random bytes are valid 16-bit stereo samples at 48 kHz -----------
size_bytes=$((size_mb * 1024 * 1024))
for i in $(seq -w 1 "$files"); do
  input=in/take$i.raw
  if [ ! -f "$input" ] || [ "$(stat -c %s "$input")" != "$size_bytes" ]; then
    head -c "$size_bytes" /dev/urandom > "$input.tmp" && mv "$input.tmp" "$input"
  fi
done
inputs=(in/take*.raw)
[ "${#inputs[@]}" -eq "$files" ] || die "expected $files inputs in $work/in, found ${#inputs[@]}"
sync
cat "${inputs[@]}" > /dev/null

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_ns() { date +%s%N; }

# ---- The commands: each writes every input as out/<name>.wav -----------------------
run_batch() { "$pcmhost" encode "${inputs[@]}" --output-dir out -j "$1" -q; }
run_xargs_pcmhost() {
  printf '%s\n' "${inputs[@]}" |
    xargs -P "$1" -I '{}' sh -c 'exec "$0" encode -q "$1" -o "out/$(basename "$1" .raw).wav"' "$pcmhost" '{}'
}
# The ceiling of the machine: the same bytes copied, without any encoding.
run_xargs_cp() { printf '%s\n' "${inputs[@]}" | xargs -P "$1" -I '{}' cp '{}' out/; }
run_xargs_sox() {
  printf '%s\n' "${inputs[@]}" |
    xargs -P "$1" -I '{}' sh -c 'exec sox -t raw -r 48000 -b 16 -e signed -c 2 "$0" "out/$(basename "$0" .raw).wav"' '{}'
}

commands=()
for p in $parallel; do commands+=("batch $p" "xargs_pcmhost $p" "xargs_sox $p" "xargs_cp $p"); done
declare -A seconds

# The samples of every output are the input's bytes (the data chunk starts at byte 44
# for both writers).
check_outputs() {
  local input output
  for input in "${inputs[@]}"; do
    output=out/$(basename "$input" .raw).wav
    cmp -s <(tail -c +45 "$output") "$input" || die "$1: $output does not hold the samples of $input"
  done
}

load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
for round in $(seq 1 "$rounds"); do
  for command in "${commands[@]}"; do
    read -r kind p <<<"$command"
    rm -rf out && mkdir out
    sync
    start=$(now_ns)
    "run_$kind" "$p"
    end=$(now_ns)
    [ "$round" -eq 1 ] && [ "$kind" != xargs_cp ] && check_outputs "$command"
    seconds[$command]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }') "
    say "bench: round $round, $command: $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f s", (b - a) / 1e9 }')"
  done
done
load_after=$(cut -d ' ' -f 1-3 /proc/loadavg)
rm -rf out

# ---- The table ---------------------------------------------------------------------
label() {
  case $1 in
    batch) echo "\`pcmhost encode IN... --output-dir DIR -j $2\`" ;;
    xargs_pcmhost) echo "\`xargs -P $2\` of \`pcmhost encode IN -o OUT\`" ;;
    xargs_sox) echo "\`xargs -P $2\` of \`sox\`" ;;
    xargs_cp) echo "\`xargs -P $2\` of \`cp\` (no encoding: the machine's ceiling)" ;;
  esac
}
total_mb=$((files * size_mb))
first_batch=$(printf '%s\n' ${seconds["batch ${parallel%% *}"]} | median)
{
  echo "# Many files at once: pcmhost's workers against xargs loops"
  echo
  echo "Machine: $(lscpu | awk -F: '/Model name/ { gsub(/^ +/, "", $2); print $2 }'), $(nproc) cores," \
       "$(free -g | awk '/Mem:/ { print $2 }') GiB RAM, $(uname -sr). Commit $(git -C "$top" rev-parse --short HEAD)," \
       "$(date -u '+%Y-%m-%d %H:%M') UTC."
  echo "Load average (1, 5, 15 min) before: $load_before; after: $load_after."
  echo
  echo "$files inputs of $size_mb MiB (48 kHz 16-bit stereo, headerless), in the page cache; the" \
       "outputs on the same filesystem, deleted between runs. $rounds rounds, the commands" \
       "alternating; median wall time. MiB/s of input. Every output's samples were checked" \
       "against its input once (the copies excepted)."
  echo
  echo "| Command | Workers | Median s | MiB/s | × \`-j ${parallel%% *}\` |"
  echo "|---|---:|---:|---:|---:|"
  for command in "${commands[@]}"; do
    read -r kind p <<<"$command"
    m=$(printf '%s\n' ${seconds[$command]} | median)
    awk -v label="$(label "$kind" "$p")" -v p="$p" -v m="$m" -v mb="$total_mb" -v base="$first_batch" \
      'BEGIN { printf "| %s | %d | %.3f | %.0f | %.2f |\n", label, p, m, mb / m, base / m }'
  done
} > "$results/batch.md"
cat "$results/batch.md"
