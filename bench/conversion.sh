#!/usr/bin/env bash
# Conversion: a 44.1 kHz 24-bit stereo FLAC fitted to DVD's 48 kHz 16-bit, and each
# step alone (decode, dither to 16 bits, downmix), by `pcmhost encode`, ffmpeg (soxr
# at precision 28, triangular dither) and sox (rate -v), alternated round by round.
# Every output is checked once: its length, its RMS difference against sox's output of
# the same step, and the 1 kHz tone's level. Then the peak RSS of every command for a
# short and a long input fed through a pipe, and a batch of files.
#
#   bench/conversion.sh     (bench/run.sh runs it; make bench runs that)
#
# Environment:
#   CONV_SECONDS        length of the input FLAC (600)
#   CONV_ROUNDS         rounds of the comparison (5)
#   CONV_SHORT_SECONDS  the short input of the memory rows (30)
#   CONV_LONG_SECONDS   the long one, generated on the fly (10800: three hours)
#   CONV_BATCH_FILES    files of the batch row (64), each CONV_BATCH_SECONDS long (60)
#   CONV_BATCH_ROUNDS   rounds of the batch row (3)
#   CONV_PARTS          any of: compare rss batch profile (all; profile needs perf)
#   CONV_TABLE_ONLY     1: run nothing, write the table again from the last run's figures
#   BENCH_BUILD_DIR     build tree with bin/pcmhost and bin/tone_wav (build)
#
# Writes bench/results/conversion.md and conversion-profile.md; works in bench/work/conversion.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=$(cd "${BENCH_BUILD_DIR:-$top/build}" && pwd)
pcmhost=$build/bin/pcmhost
tone_wav=$build/bin/tone_wav
work=$here/work/conversion
results=$here/results
seconds=${CONV_SECONDS:-600}
rounds=${CONV_ROUNDS:-5}
short_seconds=${CONV_SHORT_SECONDS:-30}
long_seconds=${CONV_LONG_SECONDS:-10800}
batch_files=${CONV_BATCH_FILES:-64}
batch_seconds=${CONV_BATCH_SECONDS:-60}
batch_rounds=${CONV_BATCH_ROUNDS:-3}
parts=${CONV_PARTS:-compare rss batch profile}
cores=$(nproc)

say() { printf '%s\n' "$*" >&2; }
die() { say "bench: $*"; exit 1; }
has_part() { [[ " $parts " == *" $1 "* ]]; }

for program in "$pcmhost" "$tone_wav"; do
  [ -x "$program" ] || die "$program is missing; build first (make bench)"
done
for tool in sox soxi ffmpeg xargs /usr/bin/time; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/install-deps.sh bench"
done

mkdir -p "$work" "$results"
cd "$work"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_ns() { date +%s%N; }
load() { cut -d ' ' -f 1-3 /proc/loadavg; }

# ---- The input: a 1 kHz tone at -6 dBFS on both channels ----------------------------
input=in.flac
if [ ! -f "$input" ] || [ "$(soxi -D "$input" 2>/dev/null)" != "$(printf '%.6f' "$seconds")" ]; then
  say "bench: writing a $seconds s FLAC"
  sox -n -r 44100 -c 2 -b 24 "$input.tmp.flac" synth "$seconds" sine 1000 gain -6
  mv "$input.tmp.flac" "$input"
fi
cat "$input" > /dev/null

# ---- The commands: step | tool | command reading $in and writing $out ---------------
# ffmpeg gets -nostdin and -threads 1 per input as a user would run it otherwise (its
# defaults); sox's `rate -v` is soxr's very-high-quality recipe, which pcmhost uses.
steps=(dvd decode bits16 mono)
declare -A title command
title[dvd]="resample + dither + codec (48 kHz 16-bit)"
title[decode]="decode only (44.1 kHz 24-bit)"
title[bits16]="dither only (44.1 kHz 16-bit)"
title[mono]="downmix only (44.1 kHz 24-bit mono)"
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
command[dvd,pcmhost]='"$pcmhost" encode "$in" --format dvd --fit -q -f -o "$out"'
command[dvd,ffmpeg]='$ff -i "$in" -af aresample=48000:resampler=soxr:precision=28:dither_method=triangular -sample_fmt s16 "$out"'
command[dvd,sox]='sox "$in" -b 16 -r 48000 "$out" rate -v'
command[decode,pcmhost]='"$pcmhost" encode "$in" -q -f -o "$out"'
command[decode,ffmpeg]='$ff -i "$in" -c:a pcm_s24le "$out"'
command[decode,sox]='sox "$in" "$out"'
command[bits16,pcmhost]='"$pcmhost" encode "$in" --bits 16 -q -f -o "$out"'
command[bits16,ffmpeg]='$ff -i "$in" -af aresample=dither_method=triangular -sample_fmt s16 "$out"'
command[bits16,sox]='sox "$in" -b 16 "$out"'
command[mono,pcmhost]='"$pcmhost" encode "$in" --channels 1 -q -f -o "$out"'
command[mono,ffmpeg]='$ff -i "$in" -ac 1 -c:a pcm_s24le "$out"'
command[mono,sox]='sox "$in" "$out" remix 1v0.5,2v0.5'
tools=(pcmhost ffmpeg sox)
declare -A rate bits channels
rate[dvd]=48000 bits[dvd]=16 channels[dvd]=2
rate[decode]=44100 bits[decode]=24 channels[decode]=2
rate[bits16]=44100 bits[bits16]=16 channels[bits16]=2
rate[mono]=44100 bits[mono]=24 channels[mono]=1

# Runs a step's command of a tool on in, out: "wall_s cpu_s peak_KiB" on stdout.
run_one() {
  local step=$1 tool=$2 start end
  local cmd=${command[$step,$tool]}
  start=$(now_ns)
  eval "/usr/bin/time -f '%U %S %M' -o time.now $cmd" > /dev/null 2> "run.$step.$tool.err" ||
    { cat "run.$step.$tool.err" >&2; die "$step $tool failed: $cmd"; }
  end=$(now_ns)
  awk -v w=$(((end - start) / 1000)) '{ printf "%.4f %.3f %d\n", w / 1e6, $1 + $2, $3 }' time.now
}

# The RMS level in dB of a - b, or of a alone without b.
rms_db() {
  if [ $# -eq 2 ]; then sox -m -v 1 "$1" -v -1 "$2" -n stats 2>&1; else sox "$1" -n stats 2>&1; fi |
    awk '/^RMS lev dB/ { print $4; exit }'
}
# dB at full scale to steps of `bits`.
db_to_lsb() { awk -v db="$1" -v b="$2" 'BEGIN { if (db == "-inf") print 0; else printf "%.3f", 10 ^ (db / 20) * 2 ^ (b - 1) }'; }

# Checks a step's outputs once: the length in frames, the RMS difference from sox's
# output in steps of the output's size, and the tone's level.
check_step() {
  local step=$1 expected tool frames diff level
  expected=$(awk -v s="$seconds" -v r="${rate[$step]}" 'BEGIN { printf "%d", s * r }')
  for tool in "${tools[@]}"; do
    local file=out.$step.$tool.wav
    frames=$(soxi -s "$file")
    [ "$(soxi -r "$file")" = "${rate[$step]}" ] && [ "$(soxi -b "$file")" = "${bits[$step]}" ] &&
      [ "$(soxi -c "$file")" = "${channels[$step]}" ] || die "$file: wrong format"
    diff=$(db_to_lsb "$(rms_db "$file" "out.$step.sox.wav")" "${bits[$step]}")
    level=$(rms_db "$file")
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$step" "$tool" "$frames" "$((frames == expected))" "$diff" "$level"
  done
}

run_compare() {
  say "bench: conversion, $rounds rounds of ${#steps[@]} steps × ${#tools[@]} tools (load $(load))"
  : > compare.raw
  : > checks.tsv
  local round step tool order
  for round in $(seq 1 "$rounds"); do
    for step in "${steps[@]}"; do
      # The tools' order turns round by round, so none always runs first.
      order=("${tools[@]:$((round % 3))}" "${tools[@]:0:$((round % 3))}")
      for tool in "${order[@]}"; do
        in=$input out=out.$step.$tool.wav
        printf '%s\t%s\t%s\n' "$step" "$tool" "$(run_one "$step" "$tool")" >> compare.raw
      done
      if [ "$round" -eq 1 ]; then check_step "$step" >> checks.tsv; fi
    done
  done
}

# Median of column $3 (1 wall, 2 cpu, 3 rss) of a step and tool.
median_of() { awk -F '\t' -v s="$1" -v t="$2" -v c="$3" '$1 == s && $2 == t { split($3, f, " "); print f[c] }' compare.raw | median; }
check() { awk -F '\t' -v s="$1" -v t="$2" -v c="$3" '$1 == s && $2 == t { print $c }' checks.tsv; }

# ---- Peak RSS, a short and a long input through a pipe ------------------------------
# The input is a WAV of the tone on the fly (tone_wav), read on standard input.
run_rss() {
  say "bench: peak RSS at $short_seconds s and $long_seconds s through a pipe (load $(load))"
  : > rss.tsv
  local step tool length peak
  for length in "$short_seconds" "$long_seconds"; do
    for step in "${steps[@]}"; do
      for tool in "${tools[@]}"; do
        in=- out=rss.$tool.wav
        local cmd=${command[$step,$tool]}
        [ "$tool" = sox ] && cmd=${cmd/sox \"\$in\"/sox -t wav -}
        [ "$tool" = ffmpeg ] && cmd=${cmd/-i \"\$in\"/-f wav -i -}
        "$tone_wav" "$length" 44100 24 2 |
          eval "/usr/bin/time -f %M -o rss.now $cmd" > /dev/null 2> "rss.$tool.err" ||
          { cat "rss.$tool.err" >&2; die "$step $tool failed on the $length s pipe"; }
        peak=$(cat rss.now)
        printf '%s\t%s\t%s\t%s\n' "$length" "$step" "$tool" "$peak" >> rss.tsv
        rm -f rss.*.wav
      done
    done
  done
}
rss() { awk -F '\t' -v l="$1" -v s="$2" -v t="$3" '$1 == l && $2 == s && $3 == t { printf "%.1f", $4 / 1024 }' rss.tsv; }

# ---- A batch: files fitted to DVD at -j 1 and -j cores, and xargs -P of ffmpeg ------
run_batch() {
  say "bench: batch of $batch_files × $batch_seconds s, $batch_rounds rounds (load $(load))"
  mkdir -p batch/in
  local one=batch/one.flac i
  if [ ! -f "$one" ] || [ "$(soxi -D "$one" 2>/dev/null)" != "$(printf '%.6f' "$batch_seconds")" ]; then
    sox -n -r 44100 -c 2 -b 24 "$one" synth "$batch_seconds" sine 1000 gain -6
    rm -f batch/in/*.flac
  fi
  for i in $(seq -w 1 "$batch_files"); do [ -f "batch/in/take$i.flac" ] || cp "$one" "batch/in/take$i.flac"; done
  cat batch/in/*.flac > /dev/null
  : > batch.raw
  local round start end
  for round in $(seq 1 "$batch_rounds"); do
    for row in j1core j1 jcores xargs_ffmpeg sox1core soxcores; do
      rm -rf batch/out && mkdir -p batch/out
      start=$(now_ns)
      case $row in
        # On one core a job has no threads beside its own: one core's worth of work.
        j1core) taskset -c 0 "$pcmhost" encode batch/in/*.flac --output-dir batch/out --format dvd --fit -j 1 -q ;;
        j1) "$pcmhost" encode batch/in/*.flac --output-dir batch/out --format dvd --fit -j 1 -q ;;
        jcores) "$pcmhost" encode batch/in/*.flac --output-dir batch/out --format dvd --fit -j "$cores" -q ;;
        xargs_ffmpeg)
          printf '%s\n' batch/in/*.flac |
            xargs -P "$cores" -I '{}' sh -c 'exec ffmpeg -nostdin -hide_banner -loglevel error -y -i "$1" -af aresample=48000:resampler=soxr:precision=28:dither_method=triangular -sample_fmt s16 "batch/out/$(basename "$1" .flac).wav"' sh '{}' ;;
        # The machine's own scaling at the same moment: single-threaded sox jobs, on
        # one core and then side by side, as the batch's jobs are.
        sox1core | soxcores)
          local p=$cores pin=()
          [ "$row" = sox1core ] && p=1 pin=(taskset -c 0)
          printf '%s\n' batch/in/*.flac |
            "${pin[@]}" xargs -P "$p" -I '{}' sh -c 'exec sox "$1" -b 16 -r 48000 "batch/out/$(basename "$1" .flac).wav" rate -v' sh '{}' ;;
      esac
      end=$(now_ns)
      [ "$(ls batch/out | wc -l)" = "$batch_files" ] || die "batch $row wrote $(ls batch/out | wc -l) files"
      printf '%s\t%s\n' "$row" "$(awk -v n=$((end - start)) 'BEGIN { printf "%.4f", n / 1e9 }')" >> batch.raw
    done
  done
  return 0
}
batch_time() { awk -F '\t' -v r="$1" '$1 == r { print $2 }' batch.raw | median; }

# ---- Where the time goes ------------------------------------------------------------
run_profile() {
  command -v perf > /dev/null || { say "bench: perf is missing; no profile"; return 0; }
  say "bench: profile of the DVD conversion"
  {
    echo "# Where pcmhost's DVD conversion spends its time"
    echo
    echo "\`perf record\` of \`pcmhost encode in.flac --format dvd --fit\` ($seconds s, 44.1 kHz 24-bit stereo FLAC)," \
         "commit $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown), load $(load)." \
         "libsoxr and libFLAC have no symbols here: their samples count under the library."
    echo
    perf record -q -o perf.data "$pcmhost" encode "$input" --format dvd --fit -q -f -o out.profile.wav > /dev/null 2>&1
    echo "## By thread (each line one thread of the job)"
    echo
    echo '```'
    perf report -i perf.data --no-children -s pid --stdio 2>/dev/null | grep '%' | sed -n '1,8p'
    echo '```'
    echo
    echo "## By library and function, the first 25"
    echo
    echo '```'
    perf report -i perf.data --no-children -s dso,sym --stdio 2>/dev/null | grep '%' | sed -n '1,25p' | cut -c 1-110
    echo '```'
    echo
    echo "## By library"
    echo
    echo '```'
    perf report -i perf.data --no-children -s dso --stdio 2>/dev/null | grep '%' | grep -v -- '--' | sed -n '1,10p'
    echo '```'
  } > "$results/conversion-profile.md"
  rm -f perf.data out.profile.wav
}

if [ "${CONV_TABLE_ONLY:-0}" != 1 ]; then
  has_part compare && run_compare && load > load.compare
  has_part rss && run_rss
  has_part batch && run_batch && load > load.batch
  has_part profile && run_profile
fi
compare_load=$(cat load.compare 2>/dev/null || echo "not run")
batch_load=$(cat load.batch 2>/dev/null || echo "not run")

# ---- The table ------------------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v x="$1" "BEGIN { exit !($2) }" && echo met || echo "not met"; }
{
  echo "# Conversion: pcmhost, ffmpeg and sox"
  echo
  echo "Machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1), $cores cores," \
       "Linux $(uname -r). Commit $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)," \
       "$(date -u '+%Y-%m-%d %H:%M UTC'). Load average (1, 5, 15 min) at the end of each part:" \
       "comparison $compare_load, batch $batch_load."
  echo
  if has_part compare; then
    echo "Input: $seconds s of a 1 kHz tone at -6 dBFS, 44.1 kHz 24-bit stereo FLAC in the page cache." \
         "Medians of $rounds rounds, the tools alternated round by round; CPU is user + system." \
         "Each output checked once: frames (exact: the input's length at the output rate)," \
         "RMS difference against sox's output of the same step in steps (LSB) of the output's size," \
         "and the tone's RMS level (-9.03 dBFS in the input)."
    echo
    echo "| Step | Tool | Wall s | × ffmpeg | CPU s | Peak RSS MiB | Frames | RMS diff from sox, LSB | Tone dBFS |"
    echo "|---|---|---:|---:|---:|---:|---|---:|---:|"
    for step in "${steps[@]}"; do
      for tool in "${tools[@]}"; do
        printf '| %s | %s | %.3f | %s | %.3f | %.1f | %s%s | %s | %s |\n' "${title[$step]}" "$tool" \
          "$(median_of "$step" "$tool" 1)" "$(ratio "$(median_of "$step" "$tool" 1)" "$(median_of "$step" ffmpeg 1)")" \
          "$(median_of "$step" "$tool" 2)" "$(awk -v k="$(median_of "$step" "$tool" 3)" 'BEGIN { print k / 1024 }')" \
          "$(check "$step" "$tool" 3)" "$( [ "$(check "$step" "$tool" 4)" = 1 ] && echo ' (exact)' || echo ' (WRONG)')" \
          "$(check "$step" "$tool" 5)" "$(check "$step" "$tool" 6)"
      done
    done
    echo
  fi
  if has_part rss; then
    echo "Peak RSS (MiB, from the kernel through /usr/bin/time) with the input a WAV on a pipe, generated on the fly:"
    echo
    echo "| Step | pcmhost ${short_seconds} s | pcmhost ${long_seconds} s | ffmpeg ${short_seconds} s | ffmpeg ${long_seconds} s | sox ${short_seconds} s | sox ${long_seconds} s |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    for step in "${steps[@]}"; do
      printf '| %s | %s | %s | %s | %s | %s | %s |\n' "${title[$step]}" \
        "$(rss "$short_seconds" "$step" pcmhost)" "$(rss "$long_seconds" "$step" pcmhost)" \
        "$(rss "$short_seconds" "$step" ffmpeg)" "$(rss "$long_seconds" "$step" ffmpeg)" \
        "$(rss "$short_seconds" "$step" sox)" "$(rss "$long_seconds" "$step" sox)"
    done
    echo
  fi
  if has_part batch; then
    echo "Batch: $batch_files FLACs of $batch_seconds s fitted to DVD, medians of $batch_rounds rounds:"
    echo
    echo "| Command | Wall s | Speed-up over one core | Speed-up over \`-j 1\` |"
    echo "|---|---:|---:|---:|"
    for row in j1core j1 jcores xargs_ffmpeg sox1core soxcores; do
      case $row in
        j1core) label='`taskset -c 0 pcmhost encode … -j 1` (one core)' ;;
        j1) label='`pcmhost encode … -j 1` (one job, its threads on the other cores)' ;;
        jcores) label="\`pcmhost encode … -j $cores\`" ;;
        xargs_ffmpeg) label="\`xargs -P $cores ffmpeg …\`" ;;
        sox1core) label='`taskset -c 0 xargs -P 1 sox … rate -v` (the machine on one core)' ;;
        soxcores) label="\`xargs -P $cores sox … rate -v\` (the machine's own scaling)" ;;
      esac
      if [[ $row == sox* ]]; then
        printf '| %s | %.3f | %s | |\n' "$label" "$(batch_time $row)" "$(ratio "$(batch_time sox1core)" "$(batch_time $row)")"
        continue
      fi
      printf '| %s | %.3f | %s | %s |\n' "$label" "$(batch_time $row)" \
        "$(ratio "$(batch_time j1core)" "$(batch_time $row)")" "$(ratio "$(batch_time j1)" "$(batch_time $row)")"
    done
    echo
  fi
  echo "## Goals"
  echo
  echo "| Goal | Measured | |"
  echo "|---|---|---|"
  if has_part compare; then
    x=$(ratio "$(median_of dvd pcmhost 1)" "$(median_of dvd ffmpeg 1)")
    echo "| FLAC → DVD wall ≤ 0.67 × ffmpeg | $x × | $(verdict "$x" 'x <= 0.67') |"
    x=$(check dvd pcmhost 5)
    echo "| FLAC → DVD RMS difference from sox ≤ 1 LSB, length exact | $x LSB, $(check dvd pcmhost 3) frames | $(verdict "$x" "x <= 1 && $(check dvd pcmhost 4) == 1") |"
    x=$(ratio "$(median_of decode pcmhost 1)" "$(median_of decode ffmpeg 1)")
    echo "| decode only ≤ 0.8 × ffmpeg | $x × | $(verdict "$x" 'x <= 0.8') |"
    x=$(ratio "$(median_of bits16 pcmhost 1)" "$(median_of bits16 ffmpeg 1)")
    echo "| \`--bits 16\` ≤ 0.8 × ffmpeg | $x × | $(verdict "$x" 'x <= 0.8') |"
    x=$(ratio "$(median_of mono pcmhost 1)" "$(median_of mono ffmpeg 1)")
    echo "| \`--channels 1\` ≤ 0.8 × ffmpeg | $x × | $(verdict "$x" 'x <= 0.8') |"
  fi
  if has_part rss; then
    worst=0 spread=0
    for step in "${steps[@]}"; do
      worst=$(awk -v a="$worst" -v b="$(rss "$short_seconds" "$step" pcmhost)" -v c="$(rss "$long_seconds" "$step" pcmhost)" 'BEGIN { m = a; if (b > m) m = b; if (c > m) m = c; print m }')
      spread=$(awk -v a="$spread" -v b="$(rss "$short_seconds" "$step" pcmhost)" -v c="$(rss "$long_seconds" "$step" pcmhost)" 'BEGIN { d = c - b; if (d < 0) d = -d; print (d > a ? d : a) }')
    done
    echo "| peak RSS < 16 MiB on every path | at most $worst MiB | $(verdict "$worst" 'x < 16') |"
    echo "| ${long_seconds} s within 2 MiB of ${short_seconds} s | at most $spread MiB apart | $(verdict "$spread" 'x <= 2') |"
  fi
  if has_part batch; then
    x=$(ratio "$(batch_time j1core)" "$(batch_time jcores)")
    y=$(ratio "$(batch_time j1)" "$(batch_time jcores)")
    z=$(ratio "$(batch_time sox1core)" "$(batch_time soxcores)")
    echo "| batch at \`-j $cores\` ≥ 0.9 × $cores speed-up | $x × over one core ($y × over \`-j 1\` with its threads; sox's own jobs $z × at the same time) | $(verdict "$x" "x >= 0.9 * $cores") |"
    x=$(ratio "$(batch_time jcores)" "$(batch_time xargs_ffmpeg)")
    echo "| batch faster than \`xargs -P $cores\` ffmpeg | $x × its time | $(verdict "$x" 'x < 1') |"
  fi
} > "$results/conversion.md"
say "bench: wrote $results/conversion.md"
