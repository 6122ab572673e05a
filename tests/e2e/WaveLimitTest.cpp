// A stream longer than a WAV header can describe: pcmhost keeps the valid file of
// everything the header can hold, moves it into place, exits 1 and says where it was
// cut and how much was left out.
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

TEST_F(WaveLimit, AStreamPastFourGibibytesKeepsTheValidFileAndSaysWhereItWasCut) {
    constexpr std::size_t kChunk = 1 << 20;
    // The largest whole number of 4-byte frames that a header's sizes describe.
    constexpr std::uint64_t kKept = (0xFFFFFFFFull - 44) / 4 * 4;
    constexpr std::uint64_t kFed = (std::uint64_t{4} << 30) + 3 * kChunk;
    const std::string chunk = PseudoRandomBytes(kChunk, 31);
    WriteFile(Path("long.wav"), "an older take");

    Child encoder(PcmHostPath(), {"encode", "-", "long.wav", "-f", "-q"}, dir);
    for (std::uint64_t fed = 0; fed < kFed; fed += kChunk) encoder.Write(chunk);
    const RunResult run = encoder.Finish();
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("long.wav was cut after " + std::to_string(kKept) + " data bytes (" +
                           std::to_string(kKept / 4) + " frames); " + std::to_string(kFed - kKept) +
                           " bytes of the input were not written"),
              std::string::npos)
        << run.err;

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

}  // namespace
}  // namespace E2E
