# Turns pcmaudio_bench's JSON output into a Markdown table, each benchmark beside its
# baseline from the same run, with the ratio of their times per call.

# Medians when the run had repetitions, the single runs otherwise.
def runs:
  [.benchmarks[] | select(.aggregate_name == "median")] as $medians
  | if ($medians | length) > 0 then $medians
    else [.benchmarks[] | select(.run_type == "iteration")] end;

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
  ((.run_name // .name) | bytes_of) as $bytes
  | if $bytes and .bytes_per_second then ($bytes | tonumber) / nanoseconds * 1e3 | round | tostring
    else "" end;

# Families in the order of the sample path, then by buffer size and log variant.
def order_key:
  (.run_name // .name) as $name
  | [(["BM_Write2", "BM_EncodeSamples", "BM_WriteBufferToStream", "BM_ProgressLine",
       "BM_TimeText", "BM_TimeTextBaseline"] | index($name | sub("/.*"; ""))),
     (($name | bytes_of) // "0" | tonumber),
     (($name | capture("(log|cached):(?<v>[0-9]+)") | .v) // "0" | tonumber)];

(runs | sort_by(order_key)) as $runs
| ($runs | map({key: (.run_name // .name), value: .}) | from_entries) as $by_name
| "| Benchmark | Buffer | Log / variant | ns per call | MB/s | Baseline | × baseline | allocs/call | locks/call |",
  "|---|---:|---|---:|---:|---|---:|---:|---:|",
  ($runs[]
   | (.run_name // .name) as $name
   | ($name | baseline_of) as $base_name
   | (if $base_name then $by_name[$base_name] else null end) as $base
   | "| \($name | sub("^BM_"; "") | sub("/.*"; "")) | \($name | bytes_of | size_text) | \(.label // "") | \(nanoseconds | fixed(1)) | \(rate) | \(if $base_name then ($base_name | sub("^BM_"; "")) else "" end) | \(if $base then (nanoseconds / ($base | nanoseconds) | fixed(3)) else "" end) | \(.["allocs/call"] // 0 | fixed(2)) | \(.["locks/call"] // 0 | fixed(2)) |")
