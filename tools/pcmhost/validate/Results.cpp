#include "validate/Results.h"

#include <cinttypes>
#include <cstdio>

namespace PcmHost::Validate {

namespace {

void PrintLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

void TextReporter::Begin(const CheckHeader& header) {
    std::printf("# Checking %s at strictness %d, seed %" PRIu32 "%s\n", header.modulePath.c_str(),
                header.strictness, header.seed,
                header.runs > 1 ? (", " + std::to_string(header.runs) + " runs").c_str() : "");
}

void TextReporter::BeginRun(int run, int runs, std::uint32_t seed) {
    std::printf("# Run %d of %d, seed %" PRIu32 "\n", run, runs, seed);
}

void TextReporter::Result(const CaseResult& result) {
    PrintLine(result.passed ? "PASS " + result.name : "FAIL " + result.name + ": " + result.text);
}

void TextReporter::Note(std::string_view line) { PrintLine(line); }

void TextReporter::End(const Tally& tally, double seconds) {
    std::printf("# %.1f s\n", seconds);
    std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
    std::fflush(stdout);
}

void ResultReporters::Begin(const CheckHeader& header) {
    for (const auto& reporter : reporters) reporter->Begin(header);
}

void ResultReporters::BeginRun(int run, int runs, std::uint32_t seed) {
    for (const auto& reporter : reporters) reporter->BeginRun(run, runs, seed);
}

void ResultReporters::Result(const CaseResult& result) {
    for (const auto& reporter : reporters) reporter->Result(result);
}

void ResultReporters::Note(std::string_view line) {
    for (const auto& reporter : reporters) reporter->Note(line);
}

void ResultReporters::End(const Tally& tally, double seconds) {
    for (const auto& reporter : reporters) reporter->End(tally, seconds);
}

}  // namespace PcmHost::Validate
