# The time of EncodeSamples with 64 KiB buffers and the log variant $sink over that of
# write(2) of the same 64 KiB, for the repetitions' $aggregate ("median" or "best"), from
# pcmaudio_bench's JSON output.
[.benchmarks[] | select(.aggregate_name == $aggregate or (.run_type == "iteration" and (.aggregate_name | not)))]
| map({key: (.run_name // .name), value: .real_time}) | from_entries
| (.["BM_EncodeSamples/bytes:65536/log:\($sink)"] / .["BM_Write2/bytes:65536"]) * 1000 | round / 1000
