// Where the results of a conformance check go. The driver hands every case's result
// to a ResultReporter in the order the cases ran; the text report on standard output
// is one implementation, and a report in another form (a file for a CI system, say)
// implements the same few calls and is added beside it with ResultReporters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace PcmHost::Validate {

// One case's outcome. name is "area.case"; text says what differed ("" on a pass).
struct CaseResult {
    std::string name;
    bool passed = true;
    std::string text;
};

struct Tally {
    int passed = 0;
    int failed = 0;
};

// What the check is run on, as the report's heading shows it.
struct CheckHeader {
    std::string modulePath;
    int strictness = 0;
    std::uint32_t seed = 0;
    int runs = 1;
};

class ResultReporter {
public:
    virtual ~ResultReporter() = default;
    virtual void Begin(const CheckHeader& header) = 0;
    // A run of several (--repeat) begins, with its own seed.
    virtual void BeginRun(int run, int runs, std::uint32_t seed) = 0;
    virtual void Result(const CaseResult& result) = 0;
    // A line from an area that is no result, shown as it came.
    virtual void Note(std::string_view line) = 0;
    virtual void End(const Tally& tally, double seconds) = 0;
};

// The text report: "PASS name" or "FAIL name: text" per case, "# " notes, and last
// "N passed, M failed", flushed line by line so that a hang shows where it is.
class TextReporter final : public ResultReporter {
public:
    void Begin(const CheckHeader& header) override;
    void BeginRun(int run, int runs, std::uint32_t seed) override;
    void Result(const CaseResult& result) override;
    void Note(std::string_view line) override;
    void End(const Tally& tally, double seconds) override;
};

// Hands every call to each reporter in turn.
class ResultReporters final : public ResultReporter {
public:
    void Add(std::unique_ptr<ResultReporter> reporter) { reporters.push_back(std::move(reporter)); }
    void Begin(const CheckHeader& header) override;
    void BeginRun(int run, int runs, std::uint32_t seed) override;
    void Result(const CaseResult& result) override;
    void Note(std::string_view line) override;
    void End(const Tally& tally, double seconds) override;

private:
    std::vector<std::unique_ptr<ResultReporter>> reporters;
};

// Counts every result on its way to the reporter.
class CountingReporter {
public:
    explicit CountingReporter(ResultReporter& reporter) : reporter(reporter) {}
    void Result(const CaseResult& result) {
        ++(result.passed ? tally.passed : tally.failed);
        reporter.Result(result);
    }
    void Note(std::string_view line) { reporter.Note(line); }
    const Tally& Totals() const { return tally; }

private:
    ResultReporter& reporter;
    Tally tally;
};

}  // namespace PcmHost::Validate
