# Median nanoseconds per call of the benchmark $name in pcmaudio_bench's JSON output.
[.benchmarks[] | select((.run_name // .name) == $name)
 | select(.aggregate_name == "median" or (.run_type == "iteration" and (.aggregate_name | not)))]
| first
| .real_time * ({"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[.time_unit]) * 10 | round / 10
