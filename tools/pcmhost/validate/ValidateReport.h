// How pcmhost validate reports its checks: lines for a person (the default), one JSON
// object on standard output (--json), and a JUnit XML file for CI systems (--junit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PcmHost::Validate {

enum class Status { Passed, Failed, Skipped };

struct CheckResult {
    std::string name;  // "codec.fourcc": the area, a dot, the check
    Status status = Status::Failed;
    // What differed, or why the check was skipped; empty when passed. English: the lines
    // show its translation when it has one (a skip reason), the reports keep it as it is.
    std::string text;
    int run = 1;  // 1-based, with --repeat
    std::uint32_t seed = 0;
    double seconds = 0;  // since the previous result of its area
};

struct RunDescription {
    std::string modulePath;
    int strictness = 0;
    std::uint32_t seed = 0;
    int runs = 1;
};

struct Totals {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    void Count(Status status) {
        ++(status == Status::Passed ? passed : status == Status::Failed ? failed : skipped);
    }
};

class ResultSink {
public:
    virtual ~ResultSink() = default;
    virtual void Start(const RunDescription& run) = 0;
    // A remark between the checks ("Run 2 of 3, seed 2").
    virtual void Note(const std::string& text) = 0;
    virtual void Check(const CheckResult& result) = 0;
    // Returns false when the report could not be written.
    virtual bool Finish(const Totals& totals, double seconds) = 0;
};

// "PASS name" / "FAIL name: what" / "SKIP name: why", "# remark", and "N passed, M
// failed" last (", K skipped" when there are), in the user's language but for the
// checks' names and findings.
std::unique_ptr<ResultSink> MakeTextSink();
// One JSON object at the end.
std::unique_ptr<ResultSink> MakeJsonSink();
// A JUnit XML file at path, one test suite per area.
std::unique_ptr<ResultSink> MakeJUnitSink(const std::string& path);
// Hands every event to each sink.
std::unique_ptr<ResultSink> MakeSinkPair(std::unique_ptr<ResultSink> first,
                                         std::unique_ptr<ResultSink> second);

}  // namespace PcmHost::Validate
