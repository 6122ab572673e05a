// Every format libsndfile decodes from a file decodes from a pipe on standard input
// too, to the same samples: those whose reader seeks (FLAC, VOC) spooled first, in flat
// memory; the others as they arrive.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

// Stereo 48 kHz: a sine with noise in it, so that lossless coders cannot shrink it much.
void WriteNoisySine(const std::string& path, int format, sf_count_t frames) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> block(2 * 4096);
    std::uint32_t state = 99;
    for (sf_count_t done = 0; done < frames;) {
        const sf_count_t count = std::min<sf_count_t>(4096, frames - done);
        for (sf_count_t i = 0; i < count; ++i) {
            state = state * 1664525u + 1013904223u;
            const double tone = 8000.0 * std::sin(static_cast<double>(done + i) * 0.05);
            block[static_cast<std::size_t>(2 * i)] = static_cast<short>(tone + static_cast<short>(state >> 16) / 4);
            block[static_cast<std::size_t>(2 * i + 1)] = static_cast<short>(tone);
        }
        ASSERT_EQ(sf_writef_short(file, block.data(), count), count);
        done += count;
    }
    sf_close(file);
}

struct PipeCase {
    const char* name;
    const char* file;
    int format;
    sf_count_t frames;
};

std::ostream& operator<<(std::ostream& out, const PipeCase& c) { return out << c.name; }

class PipedInput : public ScratchDirTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(PipedInput, DecodesToTheSamplesOfTheFile) {
    const PipeCase& c = GetParam();
    if (PCMAUDIO_SANITIZED && (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        GTEST_SKIP() << "libsndfile's MPEG reader, opened on a pipe, reads the byte before its header "
                        "buffer, which AddressSanitizer stops";
    }
    WriteNoisySine(Path(c.file), c.format, c.frames);
    const std::string input = Checksum(Path(c.file));
    const RunResult fromFile = RunPcmHost({"encode", c.file, "-o", "file.wav", "-q"}, {}, dir);
    ASSERT_EQ(fromFile.exitStatus, 0) << fromFile.err;
    const RunResult fromPipe = RunShell(std::string("cat ") + c.file + " | $PCMHOST encode - -o pipe.wav -q", dir);
    ASSERT_EQ(fromPipe.exitStatus, 0) << fromPipe.err;
    EXPECT_EQ(fromPipe.err, "");
    const SoundFileView file = ReadWithSndfile(Path("file.wav"));
    const SoundFileView pipe = ReadWithSndfile(Path("pipe.wav"));
    ASSERT_TRUE(pipe.opened) << pipe.error;
    EXPECT_EQ(pipe.sampleRate, file.sampleRate);
    EXPECT_EQ(pipe.channels, file.channels);
    EXPECT_EQ(pipe.subtype, file.subtype);
    EXPECT_GT(pipe.frames, 0);
    EXPECT_EQ(pipe.frames, file.frames);
    EXPECT_TRUE(pipe.rawSamples == file.rawSamples);
    EXPECT_EQ(Checksum(Path(c.file)), input);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PipedInput,
    ::testing::Values(PipeCase{"Flac", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000},
                      PipeCase{"Flac24", "in24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000},
                      PipeCase{"Voc", "in.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 48000},
                      PipeCase{"Wav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000},
                      PipeCase{"Aiff", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000},
                      PipeCase{"Vorbis", "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000},
                      PipeCase{"Opus", "in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
                      PipeCase{"Mp3", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000}),
    ByName());

class PipedFlac : public ScratchDirTest {};

// A FLAC several times larger than the spool's memory: the job's peak stays far below
// the input's size, which it would reach if the spool grew in memory.
TEST_F(PipedFlac, ALargeFlacIsSpooledInFlatMemory) {
    if (PCMAUDIO_SANITIZED) GTEST_SKIP() << "the sanitizers' own memory hides the job's";
    constexpr sf_count_t kFrames = 48000 * 300;  // about 31 MB of FLAC
    WriteNoisySine(Path("long.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kFrames);
    const std::uint64_t flacBytes = std::filesystem::file_size(Path("long.flac"));
    ASSERT_GT(flacBytes, 16u << 20);
    const RunResult run = RunShell("cat long.flac | $PCMHOST encode - -o long.wav -q", dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // ru_maxrss is in KiB: the largest of this test's children, pcmhost among them.
    EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, flacBytes * 3 / 4);
    const SoundFileView written = ReadWithSndfile(Path("long.wav"));
    EXPECT_EQ(written.frames, kFrames);
}

}  // namespace
}  // namespace E2E
