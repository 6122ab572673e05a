# Turns pcmaudio_bench's JSON output into a Markdown table, each benchmark beside its
# baseline from the same run, with the ratio of their times per call: of the medians of
# the repetitions, and of the best (fastest) repetitions.

def runs($aggregate):
  [.benchmarks[] | select(.aggregate_name == $aggregate)] as $chosen
  | if ($chosen | length) > 0 then $chosen
    else [.benchmarks[] | select(.run_type == "iteration")] end;

def key: .run_name // .name;

def nanoseconds:
  .real_time * ({"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[.time_unit]);

def bytes_of: (capture("bytes:(?<n>[0-9]+)") | .n) // null;

def baseline_of:
  if test("^BM_(EncodeSamples|WriteBufferToStream)/") then "BM_Write2/bytes:" + bytes_of
  elif test("^BM_ProgressLine/") then "BM_Write2/bytes:4096"
  elif . == "BM_TimeText" or . == "BM_TimeTextBaseline/cached:0" then "BM_TimeTextBaseline/cached:1"
  else null end;

def size_text:
  if . == null then ""
  else (tonumber) as $b
    | if $b >= 1048576 then "\($b / 1048576) MiB" else "\($b / 1024) KiB" end end;

def fixed($digits):
  (. * pow(10; $digits) | round) / pow(10; $digits) | tostring;

# From the median time, so that the column agrees with the time beside it.
def rate:
  (key | bytes_of) as $bytes
  | if $bytes and .bytes_per_second then ($bytes | tonumber) / nanoseconds * 1e3 | round | tostring
    else "" end;

# Families in the order of the sample path, then by buffer size and log variant.
def order_key:
  key as $name
  | [(["BM_Write2", "BM_EncodeSamples", "BM_EncodeWithLogLine", "BM_WriteBufferToStream", "BM_ProgressLine",
       "BM_TimeText", "BM_TimeTextBaseline"] | index($name | sub("/.*"; ""))),
     (($name | bytes_of) // "0" | tonumber),
     (($name | capture("(log|cached):(?<v>[0-9]+)") | .v) // "0" | tonumber)];

def ratio($table; $base_name):
  if $base_name and $table[$base_name] then (nanoseconds / ($table[$base_name] | nanoseconds) | fixed(3))
  else "" end;

(runs("median") | sort_by(order_key)) as $medians
| (runs("median") | map({key: key, value: .}) | from_entries) as $median_of
| (runs("best") | map({key: key, value: .}) | from_entries) as $best_of
| "| Benchmark | Buffer | Log / variant | ns per call, median | best | MB/s | Baseline | × baseline, median | best | allocs/call | locks/call |",
  "|---|---:|---|---:|---:|---:|---|---:|---:|---:|---:|",
  ($medians[]
   | key as $name
   | ($name | baseline_of) as $base_name
   | ($best_of[$name] // .) as $best
   | "| \($name | sub("^BM_"; "") | sub("/.*"; "")) | \($name | bytes_of | size_text) | \(.label // "") | \(nanoseconds | fixed(1)) | \($best | nanoseconds | fixed(1)) | \(rate) | \(if $base_name then ($base_name | sub("^BM_"; "")) else "" end) | \(ratio($median_of; $base_name)) | \($best | ratio($best_of; $base_name)) | \(.["allocs/call"] // 0 | fixed(2)) | \(.["locks/call"] // 0 | fixed(2)) |")
