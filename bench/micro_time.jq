# Nanoseconds per call of the benchmark $name, for the repetitions' $aggregate ("median"
# or "best"), from pcmaudio_bench's JSON output.
[.benchmarks[] | select((.run_name // .name) == $name)
 | select(.aggregate_name == $aggregate or (.run_type == "iteration" and (.aggregate_name | not)))]
| first
| .real_time * ({"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[.time_unit]) * 10 | round / 10
