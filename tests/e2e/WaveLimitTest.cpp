// A stream longer than a WAV header can describe, endless or not: pcmhost keeps the
// valid file of everything the header can hold, moves it into place, stops reading,
// exits 1 and says where it was cut.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "Support.h"

namespace E2E {
namespace {

class WaveLimit : public ScratchDirTest {};

std::string ReadRange(const std::string& path, std::uint64_t offset, std::size_t size) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

std::string CutText(const std::string& input, const std::string& output, std::uint64_t kept) {
    return "pcmhost: " + input + " is longer than a WAV file can describe: " + output +
           " was cut after " + std::to_string(kept) + " data bytes (" + std::to_string(kept / 4) +
           " frames); the rest of the input was not read\n";
}

// The largest whole number of 4-byte frames that a header's sizes describe.
constexpr std::uint64_t kKept = (0xFFFFFFFFull - 44) / 4 * 4;

TEST_F(WaveLimit, AnEndlessStreamEndsAtFourGibibytesWithTheValidFile) {
    constexpr std::size_t kChunk = 1 << 20;
    // Far more than the pipe and one buffer hold past the limit: a job still reading
    // then would be counting what follows instead of ending.
    constexpr std::uint64_t kGivesUpAt = kKept + 64 * kChunk;
    const std::string chunk = PseudoRandomBytes(kChunk, 31);
    WriteFile(Path("long.wav"), "an older take");

    Child encoder(PcmHostPath(), {"encode", "-", "long.wav", "-f", "-q"}, dir);
    std::uint64_t fed = 0;
    for (; encoder.InputOpen() && fed < kGivesUpAt; fed += kChunk) encoder.Write(chunk);
    EXPECT_FALSE(encoder.InputOpen()) << "still reading " << fed - kKept << " bytes past the limit";
    const RunResult run = encoder.Finish();
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(run.err, CutText("standard input", "long.wav", kKept));

    SF_INFO info{};
    SNDFILE* file = sf_open(Path("long.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(kKept / 4));
    sf_close(file);
    EXPECT_EQ(ReadRange(Path("long.wav"), 0, 4), "RIFF");
    // The samples at the start, across a chunk boundary and at the cut are the stream's.
    EXPECT_TRUE(ReadRange(Path("long.wav"), 44, kChunk) == chunk);
    EXPECT_TRUE(ReadRange(Path("long.wav"), 44 + 2048 * kChunk - 100, 200) ==
                chunk.substr(kChunk - 100) + chunk.substr(0, 100));
    const std::uint64_t tail = kKept % kChunk;
    EXPECT_TRUE(ReadRange(Path("long.wav"), 44 + kKept - tail, kChunk) == chunk.substr(0, tail));
    EXPECT_TRUE(FilesStartingWith(dir, "long.wav.pcmhost-").empty());
}

// A device that never ends: the job ends all the same, its file complete.
TEST_F(WaveLimit, AnEndlessDeviceEndsAtFourGibibytesWithTheValidFile) {
    const RunResult run =
        RunPcmHost({"encode", "--raw", "/dev/zero", "-o", "zero.wav", "-q"}, {}, dir);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(run.err, CutText("/dev/zero", "zero.wav", kKept));
    SF_INFO info{};
    SNDFILE* file = sf_open(Path("zero.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(kKept / 4));
    sf_close(file);
    EXPECT_TRUE(ReadRange(Path("zero.wav"), 44 + kKept - 4096, 4096) == std::string(4096, '\0'));
    EXPECT_TRUE(FilesStartingWith(dir, "zero.wav.pcmhost-").empty());
}

}  // namespace
}  // namespace E2E
