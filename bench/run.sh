#!/usr/bin/env bash
# Measures the codec's sample path and compares `pcmhost encode --raw` with the tools
# that copy or wrap the same bytes: cat, dd, sox, ffmpeg and a libsndfile writer; and
# the GStreamer element pcmaudiosink with GStreamer's own wavenc ! filesink.
#
#   bench/run.sh            (make bench builds first and then runs this)
#
# Environment:
#   BENCH_SIZE_MB      input size in MiB (1024)
#   BENCH_ROUNDS       rounds of the comparison; the commands alternate round by round (5)
#   BENCH_PARTS        any of: micro compare sweep rss parallel profile gstreamer conversion
#                      (all; profile needs perf; gstreamer the element; conversion is
#                      bench/conversion.sh, CONV_* there)
#   BENCH_GST_ROUNDS   rounds of the gstreamer part, which alternates three commands (11)
#   BENCH_BUILD_DIR    build tree with bin/pcmhost and the benchmark programs (build)
#   BENCH_MICRO_REPS   repetitions of each micro-benchmark, interleaved at random (9)
#   BENCH_PARALLEL_MB  MiB that each concurrent codec writes (256)
#   BENCH_SWEEP_SIZES  buffer sizes of the sweep, bytes (1 KiB, 4 KiB, 4608 B, 16 KiB ... 4 MiB)
#
# Writes bench/results/comparison.md, comparison.png, sweep.png, micro.md and profile.md
# (and gstreamer.md, conversion.md, conversion-profile.md); works in bench/work.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=$(cd "${BENCH_BUILD_DIR:-$top/build}" && pwd)
bin=$build/bin
work=$here/work
results=$here/results
size_mb=${BENCH_SIZE_MB:-1024}
rounds=${BENCH_ROUNDS:-5}
parts=${BENCH_PARTS:-micro compare sweep rss parallel profile gstreamer conversion}
gst_rounds=${BENCH_GST_ROUNDS:-11}
micro_reps=${BENCH_MICRO_REPS:-9}
parallel_mb=${BENCH_PARALLEL_MB:-256}
sweep_sizes=${BENCH_SWEEP_SIZES:-1024 4096 4608 16384 65536 262144 1048576 4194304}
sweep_load=""

size_bytes=$((size_mb * 1024 * 1024))
input=$work/in.raw

say() { printf '%s\n' "$*" >&2; }
die() { say "bench: $*"; exit 1; }
has_part() { [[ " $parts " == *" $1 "* ]]; }

for program in pcmhost pcmaudio_bench parallel_encode sndfile_writer write_loop; do
  [ -x "$bin/$program" ] || die "$bin/$program is missing; build first (make bench)"
done
for tool in sox soxi ffmpeg gnuplot jq cmp /usr/bin/time; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/install-deps.sh"
done

mkdir -p "$work" "$results"
cd "$work"
rm -f out.* ./*.err

# ---- The input ---------------------------------------------------------------------
# Random bytes are valid 16-bit stereo samples. Kept between runs when the size fits,
# written back to disk before anything is timed, and read once so that every command
# finds it in the page cache.
if [ ! -f "$input" ] || [ "$(stat -c %s "$input")" != "$size_bytes" ]; then
  say "bench: writing a $size_mb MiB input"
  head -c "$size_bytes" /dev/urandom > "$input.tmp"
  mv "$input.tmp" "$input"
fi
sync
cat "$input" > /dev/null

# Median of the numbers on standard input, one per line.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }
minimum() { awk 'NR == 1 || $1 < m { m = $1 } END { print m }'; }
now_ns() { date +%s%N; }

# Offset of the samples in a RIFF/WAVE file: the first byte of its data chunk.
wav_data_offset() {
  local file=$1 offset=12 id size
  while [ "$offset" -lt 1048576 ]; do
    id=$(dd if="$file" bs=1 skip="$offset" count=4 status=none)
    size=$(od -An -tu4 -j $((offset + 4)) -N4 "$file" | tr -d ' ')
    [ -n "$size" ] || return 1
    if [ "$id" = data ]; then
      echo $((offset + 8))
      return 0
    fi
    offset=$((offset + 8 + size + size % 2))
  done
  return 1
}

# Checks an output once: a copy must equal the input; a WAV file must be one that sox
# reads as 48 kHz 16-bit stereo with every frame, holding the input's bytes unchanged
# behind its header.
check_output() {
  local kind=$1 file=$2 offset
  if [ "$kind" = raw ]; then
    cmp -s "$file" "$input" || { echo "differs from the input"; return 1; }
    echo "bytes equal"
    return 0
  fi
  soxi "$file" > /dev/null 2>&1 || { echo "sox cannot read it"; return 1; }
  [ "$(soxi -r "$file")" = 48000 ] && [ "$(soxi -c "$file")" = 2 ] && [ "$(soxi -b "$file")" = 16 ] ||
    { echo "wrong format"; return 1; }
  [ "$(soxi -s "$file")" = $((size_bytes / 4)) ] || { echo "wrong frame count"; return 1; }
  offset=$(wav_data_offset "$file") || { echo "no data chunk"; return 1; }
  cmp -s -n "$size_bytes" -i "$offset:0" "$file" "$input" || { echo "samples differ"; return 1; }
  [ "$(stat -c %s "$file")" -ge $((offset + size_bytes)) ] || { echo "short"; return 1; }
  echo "valid WAV, samples equal (header $offset B)"
}

# The progress line of every buffer reached the log file.
check_log() {
  local file=$1 buffer=$2 expected lines
  expected=$(((size_bytes + buffer - 1) / buffer))
  lines=$(grep -c 'bytes audio sample encoded' "$file" || true)
  [ "$lines" = "$expected" ] || { echo "log has $lines progress lines, expected $expected"; return 1; }
  echo "; $lines progress lines logged"
}

host_info() {
  local cpu
  cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
  echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB RAM," \
       "Linux $(uname -r), $(findmnt -n -o FSTYPE -T "$work") on the work directory." \
       "Commit $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown), $(date -u '+%Y-%m-%d %H:%M UTC')," \
       "load average $(cut -d ' ' -f 1-3 /proc/loadavg) (1, 5, 15 min)."
}

# ---- Micro-benchmarks --------------------------------------------------------------

run_micro() {
  say "bench: micro-benchmarks ($micro_reps repetitions, interleaved)"
  PCMAUDIO_BENCH_DIR=$work "$bin/pcmaudio_bench" \
    --benchmark_repetitions="$micro_reps" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.2 \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/micro.json" --benchmark_out_format=json > "$work/micro.txt"
  {
    echo "# Micro-benchmarks of the sample path"
    echo
    host_info
    echo
    echo "$micro_reps repetitions of each, run in random order (\`pcmaudio_bench\`, Google Benchmark):" \
         "the median, and the best (fastest) repetition, which is the closest to the code's own cost" \
         "on a machine shared with other work." \
         "Files are written to $(findmnt -n -o FSTYPE -T "$work") in bench/work and truncated every 64 MiB." \
         "× baseline is the time per call over the baseline's time per call for the same bytes from the" \
         "same buffer: a plain write(2) for the sample path, one write(2) of a 4 KiB buffer for the" \
         "progress line (what the line adds to the smallest buffer pcmhost is run with)," \
         "localtime_r+strftime cached per second for the time text." \
         "allocs/call and locks/call count operator new and pthread_mutex_lock in the timed loop."
    echo
    jq -r -f "$here/micro_table.jq" "$work/micro.json"
  } > "$results/micro.md"
}

# ---- The comparison -----------------------------------------------------------------
# name | output kind (raw, wav) | command | log buffer size or empty

names=() kinds=() commands=() logs=()
add() { names+=("$1"); kinds+=("$2"); commands+=("$3"); logs+=("${4:-}"); }

add "cat in.raw > out" raw "cat in.raw > out.raw"
add "dd bs=1M" raw "dd if=in.raw of=out.raw bs=1M status=none"
add "pcmhost encode --raw (default buffer)" wav "$bin/pcmhost encode --raw in.raw -o out.wav"
add "pcmhost encode --raw --buffer 1048576" wav "$bin/pcmhost encode --raw in.raw -o out.wav --buffer 1048576"
add "pcmhost encode --raw --buffer 65536" wav "$bin/pcmhost encode --raw in.raw -o out.wav --buffer 65536"
add "pcmhost encode --raw --buffer 4096" wav "$bin/pcmhost encode --raw in.raw -o out.wav --buffer 4096"
add "pcmhost encode --raw --buffer 4096 --log FILE" wav \
  "$bin/pcmhost encode --raw in.raw -o out.wav --buffer 4096 --log out.log" 4096
add "sox" wav "sox -t raw -r 48000 -b 16 -c 2 -e signed-integer in.raw out.wav"
add "ffmpeg -c:a copy" wav "ffmpeg -nostdin -hide_banner -loglevel error -f s16le -ar 48000 -ac 2 -i in.raw -c:a copy out.wav"
add "libsndfile sf_write_raw, 1 MiB chunks" wav "$bin/sndfile_writer in.raw out.wav 1048576"
add "libsndfile sf_write_raw, 4 KiB chunks" wav "$bin/sndfile_writer in.raw out.wav 4096"
# The GStreamer element against GStreamer's own WAV writer behind the same parser, when
# the element was built; the registry is made before anything is timed.
gst_plugins=$build/lib/gstreamer-1.0
if [ -f "$gst_plugins/libgstpcmaudio.so" ] && command -v gst-launch-1.0 >/dev/null; then
  export GST_PLUGIN_PATH=$gst_plugins GST_REGISTRY=$work/gst-registry.bin
  gst-inspect-1.0 pcmaudiosink > /dev/null || die "GStreamer does not load $gst_plugins/libgstpcmaudio.so"
  gst_raw="filesrc location=in.raw ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le sample-rate=48000 num-channels=2"
  add "gst-launch-1.0 filesrc ! rawaudioparse ! pcmaudiosink" wav \
    "gst-launch-1.0 -q $gst_raw ! pcmaudiosink module=$build/lib/PCMAudio.so location=out.wav"
  add "gst-launch-1.0 filesrc ! rawaudioparse ! wavenc ! filesink" wav \
    "gst-launch-1.0 -q $gst_raw ! wavenc ! filesink location=out.wav"
fi

# Runs command i once: wall time in ${tag}times.i, peak RSS in ${tag}rss.i. The first
# round also checks the output.
tag=""
run_command() {
  local i=$1 round=$2 start end status
  rm -f out.*
  start=$(now_ns)
  status=0
  eval "/usr/bin/time -f %M -o rss.now ${commands[$i]}" 2> "cmd.$i.err" > /dev/null || status=$?
  end=$(now_ns)
  [ "$status" = 0 ] || { cat "cmd.$i.err" >&2; die "${names[$i]} failed with status $status"; }
  echo "$(((end - start) / 1000))e-6" | awk '{ printf "%.6f\n", $1 }' >> "${tag}times.$i"
  tail -n 1 rss.now >> "${tag}rss.$i"
  if [ "$round" = 1 ]; then
    local file=out.wav verdict
    [ "${kinds[$i]}" = raw ] && file=out.raw
    verdict=$(check_output "${kinds[$i]}" "$file") || die "${names[$i]}: output check failed: $verdict"
    if [ -n "${logs[$i]}" ]; then
      verdict+=$(check_log out.log "${logs[$i]}") || die "${names[$i]}: $verdict"
    fi
    echo "$verdict" > "${tag}check.$i"
  fi
  rm -f out.*
}

# Runs every command once a round for $1 rounds, after removing the result files of an
# earlier run (${tag}times.*, ...). Each round starts one command later, so that no
# command always follows the same one.
run_rounds() {
  local count=${#names[@]} round k i
  rm -f "${tag}times."* "${tag}rss."* "${tag}check."*
  for ((round = 1; round <= $1; round++)); do
    for ((k = 0; k < count; k++)); do
      i=$(((k + round - 1) % count))
      say "bench:   round $round: ${names[$i]}"
      run_command "$i" "$round"
    done
  done
}

run_compare() {
  local count=${#names[@]} i
  say "bench: comparison, $count commands x $rounds rounds on $size_mb MiB"
  run_rounds "$rounds"

  local cat_median chart=$work/chart.dat
  cat_median=$(median < times.0)
  : > "$chart"
  : > "$work/compare.tsv"
  {
    echo "# pcmhost encode --raw against cat, dd, sox, ffmpeg and libsndfile"
    echo
    host_info
    echo
    echo "One $size_mb MiB input of 48 kHz 16-bit stereo samples, in the page cache; every output" \
         "on the same filesystem, deleted between runs. $rounds rounds; the commands alternate round" \
         "by round. Median wall time (and the best round); MB/s = 10^6 bytes of input per second, from the median; peak RSS is the largest" \
         "of the rounds (/usr/bin/time %M). Each output was checked once."
    echo
    echo "| Command | Median wall s | Best s | MB/s | × cat | Peak RSS MiB | Check |"
    echo "|---|---:|---:|---:|---:|---:|---|"
    for ((i = 0; i < count; i++)); do
      local m rate ratio rss
      m=$(median < "times.$i")
      rate=$(awk -v b="$size_bytes" -v t="$m" 'BEGIN { printf "%.0f", b / t / 1e6 }')
      ratio=$(awk -v t="$m" -v c="$cat_median" 'BEGIN { printf "%.2f", t / c }')
      rss=$(maximum < "rss.$i" | awk '{ printf "%.1f", $1 / 1024 }')
      echo "| \`${names[$i]}\` | $m | $(minimum < "times.$i") | $rate | $ratio | $rss | $(cat "check.$i") |"
      local colour=0x9a9a9a
      [[ "${names[$i]}" == pcmhost* ]] && colour=0x3a6ea5
      printf '"%s" %s %d\n' "${names[$i]}" "$rate" "$colour" >> "$chart"
      printf '%s\t%s\t%s\n' "${names[$i]}" "$m" "$(minimum < "times.$i")" >> "$work/compare.tsv"
    done
  } > "$work/comparison.table.md"

  # Horizontal bars, pcmhost's in blue, the others in grey; first command on top.
  gnuplot <<EOF
set terminal pngcairo size 1100,640 font ",10" noenhanced
set output "$results/comparison.png"
set title "Writing $size_mb MiB of 48 kHz 16-bit stereo PCM to a file: median of $rounds rounds"
set xlabel "MB/s (higher is better)"
set style fill solid 0.85 border -1
set xrange [0:*]
set offsets 0, graph 0.12, 0.5, 0.5
set yrange [*:*] reverse
set grid xtics
set lmargin 44
unset key
plot "$chart" using (\$2 / 2):0:(\$2 / 2):(0.38):(\$3):yticlabels(1) with boxxyerror linecolor rgb variable, \\
     "" using 2:0:(sprintf("  %d", \$2)) with labels left notitle
EOF
}

# ---- Buffer sizes --------------------------------------------------------------------
# pcmhost with and without a log file, libsndfile and a plain read(2)/write(2) loop at
# every buffer (chunk) size, beside cat, all in one set of alternated rounds.

sweep_series=() sweep_size_of=()
sweep_add() {
  sweep_series+=("$1"); sweep_size_of+=("$2")
  add "$1${2:+ $2}" "$3" "$4" "${5:-}"
}

setup_sweep() {
  names=() kinds=() commands=() logs=() sweep_series=() sweep_size_of=()
  sweep_add cat "" raw "cat in.raw > out.raw"
  sweep_add "pcmhost (default buffer)" "" wav "$bin/pcmhost encode --raw in.raw -o out.wav"
  local size
  for size in $sweep_sizes; do
    sweep_add pcmhost "$size" wav "$bin/pcmhost encode --raw in.raw -o out.wav --buffer $size"
    sweep_add "pcmhost --log" "$size" wav \
      "$bin/pcmhost encode --raw in.raw -o out.wav --buffer $size --log out.log" "$size"
    sweep_add libsndfile "$size" wav "$bin/sndfile_writer in.raw out.wav $size"
    sweep_add "write(2) loop" "$size" raw "$bin/write_loop in.raw out.raw $size"
  done
}

# Seconds per GiB of input from seconds for the whole input.
per_gib() { awk -v t="$1" -v mb="$size_mb" 'BEGIN { printf "%.3f", t * 1024 / mb }'; }

size_label() {
  awk -v b="$1" 'BEGIN { if (b >= 1048576 && b % 1048576 == 0) printf "%d MiB", b / 1048576;
                         else if (b % 1024 == 0) printf "%d KiB", b / 1024; else printf "%d B", b }'
}

# The sweep's median (field 3) or best (4) seconds of one series at one size.
sweep_time() {
  awk -F '\t' -v s="$1" -v z="$2" -v f="${3:-3}" '$1 == s && $2 == z { print $f }' "$work/sweep.tsv"
}

run_sweep() {
  local count i
  setup_sweep
  count=${#names[@]}
  tag=sweep.
  say "bench: buffer sizes, $count commands x $rounds rounds on $size_mb MiB"
  run_rounds "$rounds"
  tag=""

  : > "$work/sweep.tsv"
  for ((i = 0; i < count; i++)); do
    printf '%s\t%s\t%s\t%s\t%s\n' "${sweep_series[$i]}" "${sweep_size_of[$i]:-0}" \
      "$(median < "sweep.times.$i")" "$(minimum < "sweep.times.$i")" \
      "$(maximum < "sweep.rss.$i")" >> "$work/sweep.tsv"
  done
  local cat_median default_median
  cat_median=$(sweep_time cat 0)
  default_median=$(sweep_time "pcmhost (default buffer)" 0)
  {
    echo "## Time per GiB against buffer size"
    echo
    host_info
    echo
    echo "One $size_mb MiB input of 48 kHz 16-bit stereo samples in the page cache; $rounds rounds," \
         "all $count commands alternated round by round; median seconds per GiB of input, × cat" \
         "from the medians of the same rounds. \`pcmhost --log\` writes a progress line per buffer" \
         "into a log file. libsndfile is \`sf_write_raw\` at the chunk size; the write(2) loop" \
         "reads and writes one chunk at a time. Every output was checked once (WAV read back by" \
         "sox and compared with the input byte for byte; the log's progress lines counted)." \
         "Load average (1, 5, 15 min) at the start of the sweep: $sweep_load; at its end: $(cut -d ' ' -f 1-3 /proc/loadavg)."
    echo
    echo "cat: $(per_gib "$cat_median") s/GiB. \`pcmhost encode --raw\` at its default buffer:" \
         "$(per_gib "$default_median") s/GiB, $(awk -v a="$default_median" -v c="$cat_median" 'BEGIN { printf "%.2f", a / c }') × cat."
    echo
    echo "| Buffer | pcmhost s/GiB | × cat | pcmhost --log s/GiB | × cat | libsndfile s/GiB | × cat | write(2) loop s/GiB | × cat | peak RSS pcmhost --log MiB |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    local size series row m rss
    for size in $sweep_sizes; do
      row="| $(size_label "$size") |"
      for series in pcmhost "pcmhost --log" libsndfile "write(2) loop"; do
        m=$(sweep_time "$series" "$size")
        row+=" $(per_gib "$m") | $(awk -v a="$m" -v c="$cat_median" 'BEGIN { printf "%.2f", a / c }') |"
      done
      rss=$(awk -F '\t' -v z="$size" '$1 == "pcmhost --log" && $2 == z { printf "%.1f", $5 / 1024 }' "$work/sweep.tsv")
      echo "$row $rss |"
    done
  } > "$work/sweep.table.md"

  local data=$work/sweep.dat
  : > "$data"
  for series in pcmhost "pcmhost --log" libsndfile "write(2) loop"; do
    echo "\"$series\"" >> "$data"
    awk -F '\t' -v s="$series" -v mb="$size_mb" '$1 == s { printf "%s %.4f\n", $2, $3 * 1024 / mb }' \
      "$work/sweep.tsv" >> "$data"
    printf '\n\n' >> "$data"
  done
  gnuplot <<EOF
set terminal pngcairo size 1100,640 font ",10" noenhanced
set output "$results/sweep.png"
set title "Time per GiB against buffer size ($size_mb MiB input, median of $rounds alternated rounds; lower is better)"
set xlabel "buffer (chunk) size, bytes"
set ylabel "seconds per GiB"
set logscale x 2
set xrange [768:5600000]
set xtics ("1 KiB" 1024, "4 KiB" 4096, "16 KiB" 16384, "64 KiB" 65536, "256 KiB" 262144, "1 MiB" 1048576, "4 MiB" 4194304)
set yrange [0:*]
set grid
set key top right
plot for [i=0:3] "$data" index i using 1:2 with linespoints linewidth 2 pointtype 7 title columnheader(1), \\
     $(per_gib "$cat_median") with lines dashtype 2 linewidth 2 linecolor rgb "#555555" title "cat"
EOF
}

# ---- Peak RSS against input size -------------------------------------------------------

run_rss() {
  local small=$work/in.64.raw i kb size pair
  say "bench: peak RSS of pcmhost encode for 64 MiB and $size_mb MiB, every buffer size"
  head -c $((64 * 1024 * 1024)) "$input" > "$small"
  rm -f rss.small rss.large rss.size.*
  for i in 1 2 3; do
    rm -f out.*
    /usr/bin/time -f %M -o rss.now "$bin/pcmhost" encode --raw "$small" -o out.wav > /dev/null 2>&1
    tail -n 1 rss.now >> rss.small
    rm -f out.*
    /usr/bin/time -f %M -o rss.now "$bin/pcmhost" encode --raw "$input" -o out.wav > /dev/null 2>&1
    tail -n 1 rss.now >> rss.large
  done
  # Every buffer size with a log file, once per input.
  for size in $sweep_sizes; do
    for pair in "small:$small" "large:$input"; do
      rm -f out.*
      /usr/bin/time -f %M -o rss.now "$bin/pcmhost" encode --raw "${pair#*:}" -o out.wav \
        --buffer "$size" --log out.log > /dev/null 2>&1
      printf '%s\t%s\n' "${pair%%:*}" "$(tail -n 1 rss.now)" >> "rss.size.$size"
    done
  done
  rm -f out.* "$small"
  {
    echo "| Input | Peak RSS of \`pcmhost encode --raw\` (default buffer), MiB, largest of 3 |"
    echo "|---|---:|"
    for pair in "64 MiB:rss.small" "$size_mb MiB:rss.large"; do
      kb=$(maximum < "${pair#*:}")
      echo "| ${pair%%:*} | $(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }') |"
    done
    echo
    echo "| \`--buffer N --log FILE\` | 64 MiB input, MiB | $size_mb MiB input, MiB |"
    echo "|---:|---:|---:|"
    for size in $sweep_sizes; do
      echo "| $(size_label "$size") | $(awk -F '\t' '$1 == "small" { printf "%.1f", $2 / 1024 }' "rss.size.$size") |" \
           "$(awk -F '\t' '$1 == "large" { printf "%.1f", $2 / 1024 }' "rss.size.$size") |"
    done
  } > "$work/rss.table.md"
}

# ---- Concurrent codecs -------------------------------------------------------------

run_parallel() {
  say "bench: 1, 2, 4 and 8 codecs at once, $parallel_mb MiB each"
  "$bin/parallel_encode" --dir "$work" --codecs 1,2,4,8 --size-mb "$parallel_mb" \
    --buffer 65536 --rounds 5 > "$work/parallel.table.md"
}

# ---- Where the time goes ----------------------------------------------------------

# Shares of the samples by module and the hottest symbols of one command, as text.
profile_command() {
  local title=$1 data=$work/perf.data
  shift
  rm -f out.*
  perf record -q -e cpu-clock -o "$data" -- "$@" > /dev/null 2>&1 || return 1
  echo "### $title"
  echo
  echo '```'
  echo "By module:"
  perf report -i "$data" --no-children --stdio --sort dso 2>/dev/null | awk '/^ +[0-9]/ && n++ < 8'
  echo
  echo "Hottest symbols:"
  perf report -i "$data" --no-children --stdio --sort dso,sym 2>/dev/null | awk '/^ +[0-9]/ && n++ < 25'
  echo '```'
  echo
  rm -f out.* "$data" "$data.old"
}

run_profile() {
  if ! command -v perf > /dev/null || ! perf record -q -e cpu-clock -o /dev/null -- true > /dev/null 2>&1; then
    say "bench: perf cannot record here; no profile"
    return 0
  fi
  say "bench: profiles of pcmhost encode"
  {
    echo "# Where pcmhost encode spends its time"
    echo
    host_info
    echo
    echo "perf record -e cpu-clock (the machine may lack hardware counters), one run each on the" \
         "$size_mb MiB input. [k] marks the kernel, [.] user space."
    echo
    profile_command "pcmhost encode --raw (default buffer)" \
      "$bin/pcmhost" encode --raw in.raw -o out.wav
    profile_command "pcmhost encode --raw --buffer 4096 --log FILE" \
      "$bin/pcmhost" encode --raw in.raw -o out.wav --buffer 4096 --log out.log
    profile_command "libsndfile sf_write_raw, 4 KiB chunks" \
      "$bin/sndfile_writer" in.raw out.wav 4096
    # The 4 KiB case as it was before the write stream coalesced and the input was
    # read ahead, measured once on that code and kept beside the current one.
    if [ -f "$here/results/profile-before.md" ]; then
      echo "## Before: the 4 KiB case with a write(2) per buffer and a read(2) per buffer"
      echo
      sed -n '1,/^### /{/^Machine/p}' "$here/results/profile-before.md"
      echo
      awk '/^### pcmhost encode --raw --buffer 4096 --log FILE/ { on = 1 } on && /^### libsndfile/ { on = 0 } on' \
        "$here/results/profile-before.md"
    fi
  } > "$results/profile.md"
}

has_part micro && run_micro
has_part compare && run_compare
sweep_load=$(cut -d ' ' -f 1-3 /proc/loadavg)
has_part sweep && run_sweep
has_part rss && run_rss
has_part parallel && run_parallel
has_part profile && run_profile
has_part conversion && BENCH_BUILD_DIR=$build "$here/conversion.sh"

# ---- The GStreamer element ------------------------------------------------------------
# pcmaudiosink against wavenc ! filesink behind the same filesrc ! rawaudioparse, and cat,
# in rounds of their own (more of them: a pipeline's time moves more than a program's on
# a machine shared with other work); its peak RSS for a 64 MiB and the whole input.

run_gstreamer() {
  [ -n "${gst_raw:-}" ] || { say "bench: pcmaudiosink is not built; no gstreamer part"; return 0; }
  local element="gst-launch-1.0 filesrc ! rawaudioparse ! pcmaudiosink"
  local writer="gst-launch-1.0 filesrc ! rawaudioparse ! wavenc ! filesink"
  local all_names=("${names[@]}") all_kinds=("${kinds[@]}") all_commands=("${commands[@]}") all_logs=("${logs[@]}")
  names=() kinds=() commands=() logs=()
  add "cat in.raw > out" raw "cat in.raw > out.raw"
  add "$element" wav "gst-launch-1.0 -q $gst_raw ! pcmaudiosink module=$build/lib/PCMAudio.so location=out.wav"
  add "$writer" wav "gst-launch-1.0 -q $gst_raw ! wavenc ! filesink location=out.wav"
  local count=${#names[@]} round i load_before
  load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
  tag=gst.
  say "bench: the GStreamer element, $count commands x $gst_rounds rounds on $size_mb MiB"
  run_rounds "$gst_rounds"
  tag=""
  local small=$work/in.64.raw pair
  head -c $((64 * 1024 * 1024)) "$input" > "$small"
  # The same parse into fakesink, which keeps nothing: what the pipeline itself grows by.
  rm -f gst.rss.small gst.rss.large gst.rss.fake.small gst.rss.fake.large
  local sink
  for round in 1 2 3; do
    for pair in "small:$small" "large:$input"; do
      for sink in "pcmaudiosink module=$build/lib/PCMAudio.so location=out.wav:gst.rss" "fakesink:gst.rss.fake"; do
        rm -f out.*
        eval "/usr/bin/time -f %M -o rss.now gst-launch-1.0 -q ${gst_raw/location=in.raw/location=${pair#*:}}" \
          "! ${sink%:*}" > /dev/null 2>&1
        tail -n 1 rss.now >> "${sink##*:}.${pair%%:*}"
      done
    done
  done
  rm -f out.* "$small"

  local cat_m cat_b m b ratio best small_kb large_kb
  cat_m=$(median < gst.times.0)
  cat_b=$(minimum < gst.times.0)
  {
    echo "# pcmaudiosink against wavenc ! filesink"
    echo
    host_info
    echo
    echo "One $size_mb MiB input of 48 kHz 16-bit stereo samples in the page cache, parsed by" \
         "\`filesrc location=in.raw ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le" \
         "sample-rate=48000 num-channels=2\` (64 KiB buffers) for both sinks, each with its own defaults" \
         "(both sync=false; the outputs on the same filesystem, deleted between runs); $gst_rounds rounds," \
         "the commands alternating round by round; load average $load_before (1, 5, 15 min) before the" \
         "rounds. Median wall time and the best round; peak RSS the largest of the rounds. Each output" \
         "was checked once."
    echo
    echo "| Command | Median wall s | Best s | × cat | × wavenc ! filesink | Peak RSS MiB | Check |"
    echo "|---|---:|---:|---:|---:|---:|---|"
    local writer_m writer_b
    writer_m=$(median < gst.times.2)
    writer_b=$(minimum < gst.times.2)
    for ((i = 0; i < count; i++)); do
      m=$(median < "gst.times.$i")
      b=$(minimum < "gst.times.$i")
      echo "| \`${names[$i]}\` | $m | $b | $(awk -v t="$m" -v c="$cat_m" 'BEGIN { printf "%.2f", t / c }') |" \
           "$(awk -v t="$m" -v c="$writer_m" 'BEGIN { printf "%.3f", t / c }') |" \
           "$(maximum < "gst.rss.$i" | awk '{ printf "%.1f", $1 / 1024 }') | $(cat "gst.check.$i") |"
    done
    echo
    echo "Every round, s: \`${names[1]}\` $(tr '\n' ' ' < gst.times.1); \`${names[2]}\` $(tr '\n' ' ' < gst.times.2)."
    echo
    small_kb=$(maximum < gst.rss.small)
    large_kb=$(maximum < gst.rss.large)
    local fake_small fake_large
    fake_small=$(maximum < gst.rss.fake.small)
    fake_large=$(maximum < gst.rss.fake.large)
    echo "| Input | Peak RSS of \`$element\`, MiB, largest of 3 | the same parse into \`fakesink\` |"
    echo "|---|---:|---:|"
    echo "| 64 MiB | $(awk -v k="$small_kb" 'BEGIN { printf "%.1f", k / 1024 }') |" \
         "$(awk -v k="$fake_small" 'BEGIN { printf "%.1f", k / 1024 }') |"
    echo "| $size_mb MiB | $(awk -v k="$large_kb" 'BEGIN { printf "%.1f", k / 1024 }') |" \
         "$(awk -v k="$fake_large" 'BEGIN { printf "%.1f", k / 1024 }') |"
    echo
    echo "## Goals"
    echo
    echo "| Goal | Measured | |"
    echo "|---|---|---|"
    ratio=$(awk -v a="$(median < gst.times.1)" -v b="$writer_m" 'BEGIN { printf "%.3f", a / b }')
    best=$(awk -v a="$(minimum < gst.times.1)" -v b="$writer_b" 'BEGIN { printf "%.3f", a / b }')
    goal_row "pcmaudiosink ≤ 0.80 × wavenc ! filesink" "$ratio" "x <= 0.80" \
      "$ratio × (best rounds: $best ×; cat: $(awk -v a="$cat_m" -v b="$writer_m" 'BEGIN { printf "%.3f", a / b }') ×, best $(awk -v a="$cat_b" -v b="$writer_b" 'BEGIN { printf "%.3f", a / b }') ×)"
    # Flat: what the element adds to the pipeline does not grow with the input.
    m=$(awk -v s="$small_kb" -v l="$large_kb" -v fs="$fake_small" -v fl="$fake_large" \
        'BEGIN { printf "%.1f", ((l - s) - (fl - fs)) / 1024 }')
    goal_row "its peak RSS flat: from 64 MiB to $size_mb MiB it grows within 0.5 MiB of the parse into fakesink" \
      "$m" "x <= 0.5 && x >= -0.5" \
      "$m MiB ($(awk -v s="$small_kb" -v l="$large_kb" 'BEGIN { printf "%.1f", (l - s) / 1024 }') MiB against $(awk -v s="$fake_small" -v l="$fake_large" 'BEGIN { printf "%.1f", (l - s) / 1024 }') MiB)"
  } > "$results/gstreamer.md"
  names=("${all_names[@]}") kinds=("${all_kinds[@]}") commands=("${all_commands[@]}") logs=("${all_logs[@]}")
}

# ---- The goals -------------------------------------------------------------------------

# Median wall time of a compared command, by name.
compare_time() { awk -F '\t' -v n="$1" '$1 == n { print $2 }' "$work/compare.tsv"; }
# The same for the best round.
compare_best() { awk -F '\t' -v n="$1" '$1 == n { print $3 }' "$work/compare.tsv"; }
# a / b of two commands' times, median and best: prints "median best".
compare_ratio() {
  awk -v a="$(compare_time "$1")" -v b="$(compare_time "$2")" \
      -v c="$(compare_best "$1")" -v d="$(compare_best "$2")" \
      -v digits="$3" 'BEGIN { printf "%.*f %.*f\n", digits, a / b, digits, c / d }'
}

# One row: goal, measured, verdict. $3 is an awk condition on x.
goal_row() {
  local goal=$1 value=$2 condition=$3 shown=$4 verdict
  if [ -z "$value" ]; then
    echo "| $goal | not measured | – |"
    return
  fi
  verdict=$(awk -v x="$value" "BEGIN { print ($condition) ? \"met\" : \"not met\" }")
  echo "| $goal | $shown | $verdict |"
}

report_goals() {
  echo "## Goals"
  echo
  echo "| Goal | Measured | |"
  echo "|---|---|---|"
  if [ -f "$work/compare.tsv" ]; then
    local host="pcmhost encode --raw (default buffer)" x best
    read -r x best < <(compare_ratio "$host" "cat in.raw > out" 3)
    goal_row "pcmhost encode --raw, default buffer, within 1.10 × cat" "$x" "x <= 1.10" \
      "$x × cat (best rounds: $best ×)"
    read -r x best < <(compare_ratio "ffmpeg -c:a copy" "$host" 2)
    goal_row "≥ 2.3 × faster than ffmpeg -c:a copy" "$x" "x >= 2.3" "$x × faster (best rounds: $best ×)"
    read -r x best < <(compare_ratio "sox" "$host" 2)
    goal_row "≥ 5.5 × faster than sox" "$x" "x >= 5.5" "$x × faster (best rounds: $best ×)"
    read -r x best < <(compare_ratio "pcmhost encode --raw --buffer 4096 --log FILE" \
      "libsndfile sf_write_raw, 4 KiB chunks" 3)
    goal_row "4 KiB buffers with --log FILE within 1.05 × libsndfile at 4 KiB" "$x" "x <= 1.05" \
      "$x × libsndfile (best rounds: $best ×)"
  fi
  if [ -f "$work/sweep.tsv" ]; then
    local cat_m cat_b size label m b
    cat_m=$(sweep_time cat 0)
    cat_b=$(sweep_time cat 0 4)
    for pair in "4096:1.6:4 KiB" "4608:1.6:4,608-byte" "1024:3:1 KiB"; do
      IFS=: read -r size limit label <<< "$pair"
      m=$(sweep_time "pcmhost --log" "$size")
      b=$(sweep_time "pcmhost --log" "$size" 4)
      [ -n "$m" ] || continue
      x=$(awk -v a="$m" -v c="$cat_m" 'BEGIN { printf "%.2f", a / c }')
      best=$(awk -v a="$b" -v c="$cat_b" 'BEGIN { printf "%.2f", a / c }')
      goal_row "$label buffers, progress line per buffer to a file, ≤ $limit × cat" "$x" "x <= $limit" \
        "$x × cat (best rounds: $best ×)"
      if [ "$size" = 4096 ]; then
        x=$(awk -v a="$(sweep_time libsndfile 4096)" -v c="$m" 'BEGIN { printf "%.2f", a / c }')
        best=$(awk -v a="$(sweep_time libsndfile 4096 4)" -v c="$b" 'BEGIN { printf "%.2f", a / c }')
        goal_row "… and ≥ 2.2 × faster than libsndfile at 4 KiB chunks" "$x" "x >= 2.2" \
          "$x × faster (best rounds: $best ×)"
      fi
    done
    m=$(sweep_time "pcmhost (default buffer)" 0)
    b=$(sweep_time "pcmhost (default buffer)" 0 4)
    x=$(awk -v a="$m" -v c="$cat_m" 'BEGIN { printf "%.3f", a / c }')
    best=$(awk -v a="$b" -v c="$cat_b" 'BEGIN { printf "%.3f", a / c }')
    goal_row "default buffer ≤ 1.00 × cat (buffer-size sweep)" "$x" "x <= 1.00" "$x × cat (best rounds: $best ×)"
  fi
  if [ -f "$work/micro.json" ]; then
    local printer ns best_ns
    for printer in 0 1; do
      ns=$(jq -r -f "$here/micro_time.jq" --arg name "BM_EncodeWithLogLine/printer:$printer" --arg aggregate median "$work/micro.json")
      best_ns=$(jq -r -f "$here/micro_time.jq" --arg name "BM_EncodeWithLogLine/printer:$printer" --arg aggregate best "$work/micro.json")
      [ "$printer" = 0 ] && label="reference sink, recording off" || label="reference sink with pcmhost's --log printer onto /dev/null"
      goal_row "EncodeSamples + its log line, 4 KiB, stream onto /dev/null, $label: ≤ 500 ns" "$ns" "x <= 500" \
        "$(printf '%.0f' "$ns") ns (best repetition: $(printf '%.0f' "$best_ns") ns)"
    done
  fi
  if ls "$work"/rss.size.* > /dev/null 2>&1; then
    local worst spread
    worst=$(cat "$work"/rss.size.* | awk -F '\t' '$2 > m { m = $2 } END { printf "%.1f", m / 1024 }')
    spread=$(for f in "$work"/rss.size.*; do
               awk -F '\t' '{ v[$1] = $2 } END { d = v["large"] - v["small"]; if (d < 0) d = -d; print d / 1024 }' "$f"
             done | awk '$1 > m { m = $1 } END { printf "%.1f", m }')
    goal_row "peak RSS < 8 MiB at every buffer size of the sweep, 64 MiB and $size_mb MiB inputs" "$worst" "x < 8" \
      "largest $worst MiB"
    goal_row "… flat: the two inputs within 0.5 MiB at each size" "$spread" "x <= 0.5" "largest difference $spread MiB"
  fi
  if [ -f "$work/micro.json" ]; then
    local ratio
    local best
    for sink in 2 1; do
      ratio=$(jq -r --argjson sink "$sink" --arg aggregate median -f "$here/micro_ratio.jq" "$work/micro.json")
      best=$(jq -r --argjson sink "$sink" --arg aggregate best -f "$here/micro_ratio.jq" "$work/micro.json")
      [ "$sink" = 2 ] && label="EncodeLogSink, recording off" || label="discarding log"
      goal_row "EncodeSamples with a log sink ($label), 64 KiB, within 1.10 × write(2)" \
        "$ratio" "x <= 1.10" "$ratio × write(2) (medians; best repetitions: $best ×)"
    done
  fi
  if [ -f "$work/micro.json" ]; then
    local time_text cached every
    time_text=$(jq -r -f "$here/micro_time.jq" --arg name BM_TimeText --arg aggregate median "$work/micro.json")
    cached=$(jq -r -f "$here/micro_time.jq" --arg name BM_TimeTextBaseline/cached:1 --arg aggregate median "$work/micro.json")
    every=$(jq -r -f "$here/micro_time.jq" --arg name BM_TimeTextBaseline/cached:0 --arg aggregate median "$work/micro.json")
    x=$(awk -v a="$time_text" -v b="$every" 'BEGIN { printf "%.2f", a / b }')
    goal_row "time text no dearer than localtime_r+strftime" "$x" "x <= 1.0" \
      "$time_text ns, $x × localtime_r+strftime ($every ns)"
    x=$(awk -v a="$time_text" -v b="$cached" 'BEGIN { printf "%.2f", a / b }')
    goal_row "… and than the same cached per second, made inline in the benchmark" "$x" "x <= 1.0" \
      "$x × ($cached ns)"
  fi
  if [ -f "$work/rss.small" ] && [ -f "$work/rss.large" ]; then
    local small large
    small=$(maximum < "$work/rss.small")
    large=$(maximum < "$work/rss.large")
    x=$(awk -v s="$small" -v l="$large" 'BEGIN { printf "%.1f", (s > l ? s : l) / 1024 }')
    goal_row "peak RSS of pcmhost encode under 8 MiB" "$x" "x < 8" "$x MiB"
    x=$(awk -v s="$small" -v l="$large" 'BEGIN { printf "%.1f", (l - s) / 1024 }')
    goal_row "the same for 64 MiB and $size_mb MiB inputs (within 0.5 MiB)" "$x" \
      "x <= 0.5 && x >= -0.5" "$x MiB more for $size_mb MiB"
  fi
  if [ -f "$work/parallel.table.md" ]; then
    x=$(awk -F '|' '$2 + 0 == 4 { gsub(/[^0-9.]/, "", $7); print $7 }' "$work/parallel.table.md")
    goal_row "4 codecs at once on $(nproc) cores: ≥ 2.5 × one codec's throughput" "$x" "x >= 2.5" "$x ×"
  fi
}

# Last, once goal_row is defined: it writes a results file of its own.
has_part gstreamer && run_gstreamer

# ---- The report ----------------------------------------------------------------------

# Every table that a part of this run measured, and the goals; not rewritten by a run of
# only the parts that write results files of their own.
tr ' ' '\n' <<< "$parts" | grep -q -v -x -e gstreamer -e conversion -e '' && {
  if [ -f "$work/comparison.table.md" ]; then
    cat "$work/comparison.table.md"
    echo
    echo "![throughput](comparison.png)"
    echo
  fi
  if [ -f "$work/sweep.table.md" ]; then
    cat "$work/sweep.table.md"
    echo
    echo "![time per GiB against buffer size](sweep.png)"
    echo
  fi
  if [ -f "$work/rss.table.md" ]; then
    echo "## Peak memory against input size"
    echo
    cat "$work/rss.table.md"
    echo
  fi
  if [ -f "$work/parallel.table.md" ]; then
    echo "## Codecs encoding at once"
    echo
    echo "One process (\`parallel_encode\`), one reference host, one codec, encode log (recording" \
         "off) and file per thread; 64 KiB buffers; median of 5 rounds, counts alternated; $(nproc) cores."
    echo
    cat "$work/parallel.table.md"
    echo
  fi
  report_goals
} > "$results/comparison.md"
rm -f out.* rss.now
say "bench: results in $results"
