// Files that libsndfile decodes: one cut short under the decoder fails as cut short
// instead of ending early, a format whose reader seeks decodes from a pipe as it does
// from the file, and a surround file names the speakers its header names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/TemporaryFiles.h"
#include "encode/AudioSource.h"

namespace PcmHost {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stereo 16-bit file of pseudo-random samples (noise, so that FLAC cannot shrink it
// much), written by libsndfile.
class SoundFile {
public:
    SoundFile(int format, std::size_t frames, const std::string& extension) {
        path = ::testing::TempDir() + "decoded-source-" + std::to_string(getpid()) + "-" +
               std::to_string(counter++) + extension;
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<short> samples(frames * 2);
        std::uint32_t state = 12345;
        for (short& sample : samples) {
            state = state * 1664525u + 1013904223u;
            sample = static_cast<short>(state >> 16);
        }
        sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames));
        sf_close(file);
    }
    ~SoundFile() { std::filesystem::remove(path); }

    std::string path;

private:
    static inline int counter = 0;
};

Bytes ReadAll(AudioSource& source, std::size_t capacity) {
    Bytes scratch(capacity);
    Bytes delivered;
    for (std::size_t got; (got = source.Read(scratch.data(), capacity)) > 0;) {
        delivered.insert(delivered.end(), scratch.begin(),
                         scratch.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return delivered;
}

struct CutCase {
    const char* name;
    int format;
    const char* extension;
    double cutAt;  // of the file's size
};

void PrintTo(const CutCase& value, std::ostream* out) { *out << value.name; }

class DecodedSourceCut : public ::testing::TestWithParam<CutCase> {};

// The cut comes once a known amount was decoded, past what the decoder has read ahead.
TEST_P(DecodedSourceCut, FailsAsCutShort) {
    const CutCase& c = GetParam();
    const SoundFile file(c.format, 1 << 20, c.extension);
    const auto source = OpenDecodedSource(file.path);
    Bytes scratch(64 * 1024);
    ASSERT_EQ(source->Read(scratch.data(), scratch.size()), scratch.size());
    const auto size = static_cast<double>(std::filesystem::file_size(file.path));
    ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(size * c.cutAt)), 0);
    try {
        ReadAll(*source, scratch.size());
        ADD_FAILURE() << "the audio ended without failing";
    } catch (const SourceError& error) {
        EXPECT_NE(std::string(error.what()).find("cut short"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(file.path), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodedSourceCut,
    ::testing::Values(CutCase{"WavToAHalf", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", 0.5},
                      CutCase{"WavToTheHeader", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", 0.0},
                      CutCase{"FlacToAHalf", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac", 0.5},
                      CutCase{"AiffToThreeQuarters", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff",
                              0.75}),
    [](const auto& test) { return std::string(test.param.name); });

// Standard input on a pipe fed from another thread, as a shell pipeline feeds it.
class PipedStandardInput {
public:
    explicit PipedStandardInput(const std::string& path) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        writer = std::thread([path, writeEnd = ends[1]] {
            const int input = open(path.c_str(), O_RDONLY);
            char buffer[4096];
            for (ssize_t got; input >= 0 && (got = read(input, buffer, sizeof buffer)) > 0;) {
                if (write(writeEnd, buffer, static_cast<std::size_t>(got)) != got) break;
            }
            if (input >= 0) close(input);
            close(writeEnd);
        });
        saved = dup(STDIN_FILENO);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
    }
    ~PipedStandardInput() {
        dup2(saved, STDIN_FILENO);
        close(saved);
        writer.join();
    }

private:
    int saved = -1;
    std::thread writer;
};

struct PipeCase {
    const char* name;
    int format;
    const char* extension;
    std::size_t frames;
};

void PrintTo(const PipeCase& value, std::ostream* out) { *out << value.name; }

class DecodedFromAPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(DecodedFromAPipe, GivesTheSameSamplesAsTheFile) {
    const PipeCase& c = GetParam();
    const SoundFile file(c.format, c.frames, c.extension);
    const auto fromFile = OpenDecodedSource(file.path);
    const Bytes expected = ReadAll(*fromFile, 4096);
    ASSERT_EQ(expected.size(), c.frames * 4);

    Bytes delivered;
    {
        const PipedStandardInput input(file.path);
        std::string header;
        const auto fromPipe = OpenStandardInput(PcmFormat{}, false, &header);
        ASSERT_NE(fromPipe, nullptr);
        EXPECT_FALSE(header.empty());
        delivered = ReadAll(*fromPipe, 4096);
    }
    EXPECT_EQ(delivered.size(), expected.size());
    EXPECT_TRUE(delivered == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodedFromAPipe,
    ::testing::Values(
        PipeCase{"FlacHeldInMemory", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac", 100000},
        // Noise does not compress: over 8 MiB of FLAC, spooled to a temporary file.
        PipeCase{"FlacSpooledToAFile", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac", 3 << 20},
        PipeCase{"Voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, ".voc", 100000},
        PipeCase{"WavStreamed", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", 100000},
        PipeCase{"AiffStreamed", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff", 100000}),
    [](const auto& test) { return std::string(test.param.name); });

// A spool that cannot be written names the folder and the system's reason.
TEST(DecodedFromAPipeSpool, AMissingTemporaryFolderIsNamed) {
    const SoundFile file(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 3 << 20, ".flac");
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous != nullptr ? previous : "";
    setenv("TMPDIR", "/nonexistent-spool-folder", 1);
    {
        const PipedStandardInput input(file.path);
        std::string header;
        try {
            OpenStandardInput(PcmFormat{}, false, &header);
            ADD_FAILURE() << "spooled without a folder";
        } catch (const SourceError& error) {
            EXPECT_NE(std::string(error.what()).find("/nonexistent-spool-folder"),
                      std::string::npos)
                << error.what();
            EXPECT_NE(std::string(error.what()).find("No such file or directory"),
                      std::string::npos)
                << error.what();
        }
        // The writer must not block on a reader that went away.
        std::vector<char> rest(1 << 16);
        while (read(STDIN_FILENO, rest.data(), rest.size()) > 0) {
        }
    }
    if (previous != nullptr) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

// The spool itself: in memory up to 8 MiB, past it in a file; either way the file it
// gives holds the bytes taken before and the rest of the input, and a bound refuses
// what follows them when it holds one byte more.
struct SpoolCase {
    const char* name;
    std::size_t taken;
    std::size_t piped;
    bool inMemory;
    std::optional<std::uint64_t> maxBytes;
    bool tooLarge = false;
};

void PrintTo(const SpoolCase& value, std::ostream* out) { *out << value.name; }

class InputSpoolOfAPipe : public ::testing::TestWithParam<SpoolCase> {};

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

TEST_P(InputSpoolOfAPipe, KeepsEveryByteOrRefusesWhatPassesItsBound) {
    const SpoolCase& c = GetParam();
    std::string input(c.taken + c.piped, '\0');
    std::uint32_t state = 7;
    for (char& byte : input) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    const std::string piped = ::testing::TempDir() + "spool-input-" + std::to_string(getpid());
    {
        std::FILE* file = std::fopen(piped.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(input.data() + c.taken, 1, c.piped, file), c.piped);
        std::fclose(file);
    }
    const std::size_t descriptorsBefore = OpenDescriptors();
    {
        const PipedStandardInput standardInput(piped);
        try {
            InputSpool spool(input.substr(0, c.taken), c.maxBytes);
            EXPECT_FALSE(c.tooLarge) << "spooled past its bound";
            EXPECT_EQ(spool.InMemory(), c.inMemory);
            EXPECT_FALSE(spool.EndedBySignal());
            if (spool.InMemory()) {
                EXPECT_TRUE(spool.Memory() == input);
            }
            const int descriptor = spool.File();
            std::string kept(input.size() + 1, '\0');
            EXPECT_EQ(pread(descriptor, kept.data(), kept.size(), 0),
                      static_cast<ssize_t>(input.size()));
            kept.resize(input.size());
            EXPECT_TRUE(kept == input);
        } catch (const SpoolError& error) {
            EXPECT_TRUE(c.tooLarge)
                << "step " << static_cast<int>(error.step) << ": " << std::strerror(error.error);
            EXPECT_EQ(error.step, SpoolError::Step::TooLarge);
        }
        // The writer must not block on a reader that went away.
        std::vector<char> rest(1 << 16);
        while (read(STDIN_FILENO, rest.data(), rest.size()) > 0) {
        }
    }
    // The temporary file is closed with the spool, and by a spool that failed.
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    std::filesystem::remove(piped);
}

constexpr std::size_t kSpoolMemory = std::size_t{8} << 20;

INSTANTIATE_TEST_SUITE_P(
    Sizes, InputSpoolOfAPipe,
    ::testing::Values(SpoolCase{"Empty", 0, 0, true, std::nullopt},
                      SpoolCase{"TakenOnly", 100, 0, true, std::nullopt},
                      SpoolCase{"HeldInMemory", 100, 5000, true, std::nullopt},
                      SpoolCase{"FillingTheMemory", 100, kSpoolMemory - 100, true, std::nullopt},
                      SpoolCase{"OneByteOverTheMemory", 100, kSpoolMemory - 99, false,
                                std::nullopt},
                      SpoolCase{"TwiceTheMemory", 0, 2 * kSpoolMemory, false, std::nullopt},
                      SpoolCase{"AtItsBound", 100, 5000, true, 5000},
                      SpoolCase{"OneByteOverItsBound", 100, 5001, true, 5000, true},
                      SpoolCase{"OverItsBoundInAFile", 0, kSpoolMemory + 100001, false,
                                kSpoolMemory + 100000, true}),
    [](const auto& test) { return std::string(test.param.name); });

struct SpeakerCase {
    const char* name;
    int format;
    const char* extension;
    std::vector<int> written;   // the map handed to the writer, or none
    std::vector<int> reported;  // what the source says, empty for none
};

void PrintTo(const SpeakerCase& value, std::ostream* out) { *out << value.name; }

class DecodedSpeakers : public ::testing::TestWithParam<SpeakerCase> {};

// A surround file opens (the downmix comes later) and names the speakers its header
// does, whether in WAVE's mask or a channel list in any order; one that names none
// leaves them to the standard order.
TEST_P(DecodedSpeakers, AreTheHeadersOwn) {
    const SpeakerCase& c = GetParam();
    const std::string path =
        ::testing::TempDir() + "decoded-speakers-" + std::to_string(getpid()) + c.extension;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 6;
    info.format = c.format;
    SNDFILE* writer = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(writer, nullptr) << sf_strerror(nullptr);
    if (!c.written.empty()) {
        std::vector<int> map = c.written;
        ASSERT_EQ(sf_command(writer, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                             static_cast<int>(map.size() * sizeof(int))),
                  SF_TRUE);
    }
    std::vector<short> frames(6 * 100);
    for (std::size_t index = 0; index < frames.size(); ++index)
        frames[index] = static_cast<short>(index);
    sf_writef_short(writer, frames.data(), 100);
    sf_close(writer);

    const auto source = OpenDecodedSource(path);
    EXPECT_EQ(source->Format().channels, 6u);
    EXPECT_EQ(source->Speakers(), c.reported);
    // Six channels a frame, in the file's order.
    const Bytes all = ReadAll(*source, 4096);
    ASSERT_EQ(all.size(), 100u * 6 * 2);
    EXPECT_EQ(all[2 * 7], 7);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DecodedSpeakers,
    ::testing::Values(
        SpeakerCase{"WaveMask",
                    SF_FORMAT_WAVEX | SF_FORMAT_PCM_16,
                    ".wav",
                    {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                     SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
                    {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                     SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT}},
        SpeakerCase{"CafCentreFirst",
                    SF_FORMAT_CAF | SF_FORMAT_PCM_16,
                    ".caf",
                    {SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,
                     SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_LFE},
                    {SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,
                     SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_LFE}},
        SpeakerCase{"FlacNamesNone", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac", {}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace PcmHost
