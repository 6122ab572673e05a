// What a command prints on standard output is part of what it does: a summary, a JSON
// document, a report, the help. When it cannot be written there (a full disk), the
// run fails once with the operating system's text instead of reporting success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

struct OutputCase {
    std::string name;
    std::string arguments;  // after "$PCMHOST", as the shell reads them
};

class FullStandardOutputTest : public ScratchDirTest,
                               public ::testing::WithParamInterface<OutputCase> {};

TEST_P(FullStandardOutputTest, FailsTheRunNamingStandardOutputOnce) {
    const OutputCase& c = GetParam();
    ASSERT_EQ(RunPcmHost({"encode", "-q", "-o", "take.wav"}, {}, dir).exitStatus, 0);
    const std::string before = Checksum(Path("take.wav"));

    const RunResult run = RunShell("\"$PCMHOST\" " + c.arguments + " >/dev/full", dir);

    EXPECT_EQ(run.exitStatus, 1) << run.err;
    const std::string line = "pcmhost: cannot write standard output: No space left on device";
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("standard output"), run.err.rfind("standard output")) << run.err;
    EXPECT_EQ(Checksum(Path("take.wav")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FullStandardOutputTest,
    ::testing::Values(OutputCase{"version", "--version"}, OutputCase{"help", "--help"},
                      OutputCase{"encode_summary", "encode take.wav -o copy.wav"},
                      OutputCase{"batch_json", "encode take.wav --output-dir out --json"},
                      OutputCase{"info_text", "info take.wav"},
                      OutputCase{"info_json", "info --json take.wav"},
                      OutputCase{"info_check", "info --check take.wav"},
                      OutputCase{"validate_json", "validate --json --only 'entry.*'"},
                      OutputCase{"validate_list", "validate --list"}),
    ByName());

// Quiet runs print nothing there, so a full standard output costs them nothing.
TEST_F(ScratchDirTest, AQuietEncodeIsNotFailedByAFullStandardOutput) {
    const RunResult run = RunShell("\"$PCMHOST\" encode -q -o take.wav >/dev/full", dir);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(ReadWithSndfile(Path("take.wav")).opened);
}

}  // namespace
}  // namespace E2E
