// An input that another program cuts short while pcmhost reads it: mapped, read
// ahead, decoded by libsndfile, or in a batch whose workers read their inputs, the job
// fails with "cut short", the destination stays as it was and nothing is left behind.
//
// The cut is made at a point the test controls: pcmhost prints a line per buffer
// (-v) into a standard error pipe of one page, and the test stops collecting them
// once a known amount was encoded. pcmhost then waits on that pipe within a few dozen
// buffers, far from the input's end, while the test cuts the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
// Sparse: nothing to write, and read back as fast as zeros come.
constexpr std::uint64_t kInputBytes = 256 * kMiB;

void WriteSparse(const std::string& path, const std::string& start, std::uint64_t size) {
    WriteFile(path, start);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// A WAV header for 16-bit stereo at 48 kHz whose data chunk holds dataBytes.
std::string WaveHeader(std::uint32_t dataBytes) {
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    auto le16 = [](std::uint16_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    return "RIFF" + le32(36 + dataBytes) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(48000) +
           le32(192000) + le16(4) + le16(16) + "data" + le32(dataBytes);
}

struct CutCase {
    const char* name;
    const char* input;               // "big.raw" or "big.wav"
    std::vector<std::string> flags;  // how it is read
    std::string encodedMark;         // the line after which the test cuts
    std::uint64_t cutTo;             // behind the reader, or well ahead of it
};

std::ostream& operator<<(std::ostream& out, const CutCase& c) { return out << c.name; }

class InputCut : public ScratchDirTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(InputCut, FailsAsCutShortAndLeavesTheDestination) {
    const CutCase& c = GetParam();
    const std::string input = c.input;
    if (input == "big.wav") {
        WriteSparse(Path(input), WaveHeader(static_cast<std::uint32_t>(kInputBytes - 44)),
                    kInputBytes);
    } else {
        WriteSparse(Path(input), PseudoRandomBytes(4 * kMiB, 7), kInputBytes);
    }
    WriteFile(Path("small.raw"), PseudoRandomBytes(kMiB, 8));
    WriteFile(Path("out.wav"), "an older take");
    ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
    WriteFile(Path("out/big.wav"), "an older take, in the batch's folder");
    const std::string keptOutput = Checksum(Path("out.wav"));
    const std::string keptBatchOutput = Checksum(Path("out/big.wav"));
    const std::string keptSmall = Checksum(Path("small.raw"));

    std::vector<std::string> args = {"encode", input};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"-f", "-v"});
    Child encoder(PcmHostPath(), args, dir, 4096);
    ASSERT_TRUE(encoder.WaitForErr(c.encodedMark, std::chrono::seconds(60))) << encoder.Err();
    ASSERT_EQ(truncate(Path(input).c_str(), static_cast<off_t>(c.cutTo)), 0);
    const RunResult run = encoder.Finish();

    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("cut short"), std::string::npos) << run.err;
    EXPECT_EQ(Checksum(Path("out.wav")), keptOutput);
    EXPECT_EQ(Checksum(Path("out/big.wav")), keptBatchOutput);
    EXPECT_EQ(Checksum(Path("small.raw")), keptSmall);
    EXPECT_TRUE(FilesStartingWith(dir, "out.wav.pcmhost-").empty());
    EXPECT_TRUE(FilesStartingWith(Path("out"), "big.wav.pcmhost-").empty());
    EXPECT_EQ(run.out.find("Wrote out.wav"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Wrote out/big.wav"), std::string::npos) << run.out;
    // In a batch the other input is written all the same.
    if (std::find(c.flags.begin(), c.flags.end(), "--output-dir") != c.flags.end()) {
        EXPECT_TRUE(ReadWithSndfile(Path("out/small.wav")).rawSamples ==
                    ReadFile(Path("small.raw")));
        EXPECT_NE(run.err.find("1 of 2 files failed"), std::string::npos) << run.err;
    }
}

const std::vector<std::string> kMapped = {"--raw", "-o", "out.wav", "--buffer", "1048576"};
const std::vector<std::string> kRead = {"--raw", "-o", "out.wav", "--buffer", "4096"};
const std::vector<std::string> kDecoded = {"-o", "out.wav", "--buffer", "4096"};
// Several workers read their inputs instead of mapping them.
const std::vector<std::string> kBatch = {"small.raw", "--raw",    "--output-dir", "out",
                                         "-j2",       "--buffer", "4096"};

INSTANTIATE_TEST_SUITE_P(
    Paths, InputCut,
    ::testing::Values(CutCase{"MappedBehindTheReader", "big.raw", kMapped,
                              " : 2097152 bytes audio sample encoded.", 1000000},
                      CutCase{"MappedAheadOfTheReader", "big.raw", kMapped,
                              " : 2097152 bytes audio sample encoded.", 192 * kMiB + 2},
                      CutCase{"ReadBehindTheReader", "big.raw", kRead,
                              " : 1048576 bytes audio sample encoded.", 1000000},
                      CutCase{"ReadAheadOfTheReader", "big.raw", kRead,
                              " : 1048576 bytes audio sample encoded.", 192 * kMiB + 2},
                      CutCase{"DecodedBehindTheReader", "big.wav", kDecoded,
                              " : 1048576 bytes audio sample encoded.", 1000000},
                      CutCase{"DecodedAheadOfTheReader", "big.wav", kDecoded,
                              " : 1048576 bytes audio sample encoded.", 192 * kMiB + 2},
                      CutCase{"BatchBehindTheReader", "big.raw", kBatch,
                              " : 2097152 bytes audio sample encoded.", 1000000},
                      CutCase{"BatchAheadOfTheReader", "big.raw", kBatch,
                              " : 2097152 bytes audio sample encoded.", 192 * kMiB + 2}),
    ByName());

}  // namespace
}  // namespace E2E
