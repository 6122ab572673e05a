// What pcmhost encode writes, read back by libsndfile and sox: the format the input
// declared and the very bytes that went in.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

struct RawCase {
    int bits;
    int channels;
    int rate;
    std::string buffer;  // --buffer, or "" for the default
    bool viaStdin;
    int trailingBytes;  // bytes after the last whole frame
};

std::ostream& operator<<(std::ostream& out, const RawCase& c) {
    return out << c.bits << "-bit " << c.channels << " ch " << c.rate << " Hz, buffer "
               << (c.buffer.empty() ? "default" : c.buffer) << (c.viaStdin ? ", stdin" : "") << ", "
               << c.trailingBytes << " trailing";
}

int SubtypeFor(int bits) {
    switch (bits) {
    case 8: return SF_FORMAT_PCM_U8;
    case 16: return SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_PCM_24;
    default: return SF_FORMAT_PCM_32;
    }
}

class RawRoundTrip : public ScratchDirTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawRoundTrip, WrittenFileHoldsTheInputBytesInTheDeclaredFormat) {
    const RawCase& c = GetParam();
    const std::size_t frameBytes = static_cast<std::size_t>(c.bits / 8 * c.channels);
    // An odd frame count, so that no buffer size divides the input evenly.
    const std::size_t frames = static_cast<std::size_t>(c.rate / 10 + 7);
    const std::string samples =
        PseudoRandomBytes(frames * frameBytes, static_cast<std::uint32_t>(c.bits * 7 + c.channels));
    const std::string input =
        samples + std::string(static_cast<std::size_t>(c.trailingBytes), '\x55');
    const std::string output = Path("out.wav");

    std::vector<std::string> args = {"encode",     c.viaStdin ? "-" : Path("in.raw"),
                                     "-o",         output,
                                     "--rate",     std::to_string(c.rate),
                                     "--bits",     std::to_string(c.bits),
                                     "--channels", std::to_string(c.channels)};
    if (!c.buffer.empty()) args.insert(args.end(), {"--buffer", c.buffer});
    if (!c.viaStdin) WriteFile(Path("in.raw"), input);
    const RunResult run = RunPcmHost(args, c.viaStdin ? input : std::string());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_FALSE(run.OutLines().empty());
    EXPECT_EQ(run.OutLines().back().rfind("Wrote " + output + ": ", 0), 0u) << run.out;
    if (c.trailingBytes != 0) {
        const std::string bytes = c.trailingBytes == 1 ? " byte " : " bytes ";
        EXPECT_NE(run.err.find("last " + std::to_string(c.trailingBytes) + bytes),
                  std::string::npos)
            << run.err;
    }

    const std::string file = ReadFile(output);
    ASSERT_EQ(file.size(), 44 + samples.size());
    EXPECT_EQ(LittleEndian32(file, 4), file.size() - 8);
    EXPECT_EQ(LittleEndian32(file, 40), file.size() - 44);

    const SoundFileView view = ReadWithSndfile(output);
    ASSERT_TRUE(view.opened) << view.error;
    EXPECT_EQ(view.majorFormat, SF_FORMAT_WAV);
    EXPECT_EQ(view.subtype, SubtypeFor(c.bits));
    EXPECT_EQ(view.sampleRate, c.rate);
    EXPECT_EQ(view.channels, c.channels);
    EXPECT_EQ(view.frames, static_cast<sf_count_t>(frames));
    EXPECT_TRUE(view.rawSamples == samples) << "libsndfile reads other samples than went in";

    const RunResult sox = SoxRaw(output);
    ASSERT_EQ(sox.exitStatus, 0) << sox.err;
    EXPECT_TRUE(sox.out == samples)
        << "sox reads " << sox.out.size() << " bytes, " << samples.size() << " went in";
}

INSTANTIATE_TEST_SUITE_P(
    EverySampleSizeMonoAndStereo, RawRoundTrip,
    ::testing::Values(RawCase{8, 1, 8000, "", false, 0}, RawCase{8, 2, 11025, "1001", true, 1},
                      RawCase{16, 1, 22050, "4096", false, 0}, RawCase{16, 2, 44100, "", true, 3},
                      RawCase{24, 1, 48000, "1000", false, 2},
                      RawCase{24, 2, 96000, "4099", true, 0}, RawCase{32, 1, 32000, "6", false, 0},
                      RawCase{32, 2, 192000, "", false, 5}));

// Inputs in container formats, decoded by the host before they reach the codec.
struct DecodedCase {
    const char* name;
    int majorFormat;
    int subtype;
    int channels;
    int rate;
    int expectedSubtype;  // of the written WAV
};

std::ostream& operator<<(std::ostream& out, const DecodedCase& c) { return out << c.name; }

class DecodedRoundTrip : public ScratchDirTest,
                         public ::testing::WithParamInterface<DecodedCase> {};

// Integer samples left-justified in 32 bits with only the input's bits set, so that
// they survive every conversion exactly.
std::vector<int> IntegerSamples(std::size_t count, int bits, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<int> samples(count);
    for (int& sample : samples) {
        const std::uint32_t value =
            static_cast<std::uint32_t>(generator()) & (0xFFFFFFFFu << (32 - bits));
        sample = static_cast<int>(value);
    }
    return samples;
}

TEST_P(DecodedRoundTrip, SamplesDecodedByTheHostArriveUnchanged) {
    const DecodedCase& c = GetParam();
    const std::string input = Path(std::string("in.") + c.name);
    const std::string output = Path("out.wav");
    const sf_count_t frames = c.rate / 5 + 3;
    const bool isFloat = c.subtype == SF_FORMAT_FLOAT;

    SF_INFO info{};
    info.samplerate = c.rate;
    info.channels = c.channels;
    info.format = c.majorFormat | c.subtype;
    SNDFILE* writer = sf_open(input.c_str(), SFM_WRITE, &info);
    ASSERT_NE(writer, nullptr) << sf_strerror(nullptr);
    const std::size_t count = static_cast<std::size_t>(frames * c.channels);
    std::vector<int> integers;
    std::vector<float> floats;
    if (isFloat) {
        std::mt19937 generator(42);
        std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
        floats.resize(count);
        for (float& sample : floats) sample = distribution(generator);
        ASSERT_EQ(sf_writef_float(writer, floats.data(), frames), frames);
    } else {
        const int bits = c.subtype == SF_FORMAT_PCM_S8   ? 8
                         : c.subtype == SF_FORMAT_PCM_16 ? 16
                         : c.subtype == SF_FORMAT_PCM_24 ? 24
                                                         : 32;
        integers = IntegerSamples(count, bits, 7);
        ASSERT_EQ(sf_writef_int(writer, integers.data(), frames), frames);
    }
    sf_close(writer);

    const RunResult run = RunPcmHost({"encode", input, "-o", output});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    SF_INFO readInfo{};
    SNDFILE* reader = sf_open(output.c_str(), SFM_READ, &readInfo);
    ASSERT_NE(reader, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(readInfo.format, SF_FORMAT_WAV | c.expectedSubtype);
    EXPECT_EQ(readInfo.samplerate, c.rate);
    EXPECT_EQ(readInfo.channels, c.channels);
    ASSERT_EQ(readInfo.frames, frames);
    if (isFloat) {
        std::vector<double> back(count);
        ASSERT_EQ(sf_readf_double(reader, back.data(), frames), frames);
        // 24 bits resolve 2^-23 of full scale.
        for (std::size_t index = 0; index < count; ++index) {
            ASSERT_NEAR(back[index], floats[index], 1.0 / (1 << 23)) << "sample " << index;
        }
    } else {
        std::vector<int> back(count);
        ASSERT_EQ(sf_readf_int(reader, back.data(), frames), frames);
        EXPECT_EQ(back, integers);
    }
    sf_close(reader);
}

INSTANTIATE_TEST_SUITE_P(
    ContainerFormats, DecodedRoundTrip,
    ::testing::Values(
        DecodedCase{"wav", SF_FORMAT_WAV, SF_FORMAT_PCM_24, 2, 44100, SF_FORMAT_PCM_24},
        DecodedCase{"flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 1, 22050, SF_FORMAT_PCM_16},
        DecodedCase{"aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, 2, 8000, SF_FORMAT_PCM_U8},
        DecodedCase{"w64", SF_FORMAT_W64, SF_FORMAT_PCM_32, 1, 48000, SF_FORMAT_PCM_32},
        DecodedCase{"float.wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT, 2, 48000, SF_FORMAT_PCM_24}));

class DemoJob : public ScratchDirTest {};

TEST_F(DemoJob, WithoutInputWritesTwoSecondsOfStereoToDemoWav) {
    const RunResult run = RunPcmHost({"encode"}, {}, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_FALSE(run.OutLines().empty());
    EXPECT_EQ(run.OutLines().back(),
              "Wrote demo.wav: 0:00:02.000, 2 ch, 48000 Hz, 16-bit PCM, 384044 bytes");

    const RunResult sox = RunProgram("sox", {"--i", Path("demo.wav")});
    ASSERT_EQ(sox.exitStatus, 0) << sox.err;
    EXPECT_NE(sox.out.find("Channels       : 2\n"), std::string::npos) << sox.out;
    EXPECT_NE(sox.out.find("Sample Rate    : 48000\n"), std::string::npos) << sox.out;
    EXPECT_NE(sox.out.find("Precision      : 16-bit\n"), std::string::npos) << sox.out;
    EXPECT_NE(sox.out.find("Duration       : 00:00:02.00 = 96000 samples"), std::string::npos)
        << sox.out;
    EXPECT_NE(sox.out.find("Sample Encoding: 16-bit Signed Integer PCM"), std::string::npos)
        << sox.out;
}

// Where the encode log goes: on stderr only with --verbose (a successful encode says
// nothing else than its summary on stdout), every line into --log.
struct LogCase {
    const char* name;
    std::vector<std::string> flags;
    bool eventsOnStderr;
    bool progressOnStderr;
    bool summaryOnStdout;
};

std::ostream& operator<<(std::ostream& out, const LogCase& c) { return out << c.name; }

class LogRouting : public ScratchDirTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogRouting, LinesReachStderrByFlagAndTheLogFileAlways) {
    const LogCase& c = GetParam();
    std::vector<std::string> args = {"encode", "-o",    Path("out.wav"),   "--buffer",
                                     "65536",  "--log", Path("encode.log")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult run = RunPcmHost(args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const std::string progress = "bytes audio sample encoded.";
    EXPECT_EQ(run.err.find("Audio Codec: PCM Audio") != std::string::npos, c.eventsOnStderr)
        << run.err;
    EXPECT_EQ(run.err.find(progress) != std::string::npos, c.progressOnStderr) << run.err;
    EXPECT_EQ(run.out.find("Wrote ") != std::string::npos, c.summaryOnStdout) << run.out;
    if (!c.eventsOnStderr) {
        EXPECT_EQ(run.err, "");
    }

    // 384000 bytes in buffers of 65536: six progress lines, the last with the total.
    const std::string log = ReadFile(Path("encode.log"));
    EXPECT_NE(log.find("Audio Properties:\n  Sample Size: 16 bits"), std::string::npos) << log;
    EXPECT_NE(log.find("Audio encoding ends at: "), std::string::npos) << log;
    std::size_t progressLines = 0;
    for (std::size_t at = log.find(progress); at != std::string::npos;
         at = log.find(progress, at + 1)) {
        ++progressLines;
    }
    EXPECT_EQ(progressLines, 6u) << log;
    EXPECT_NE(log.find(" : 384000 " + progress), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Flags, LogRouting,
                         ::testing::Values(LogCase{"normal", {}, false, false, true},
                                           LogCase{"verbose", {"--verbose"}, true, true, true},
                                           LogCase{"quiet", {"--quiet"}, false, false, false}),
                         ByName());

struct PathCase {
    const char* name;
    std::vector<std::string> flags;
    const char* requested;
    const char* written;
};

std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.name; }

class OutputNaming : public ScratchDirTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(OutputNaming, CodecForcesWavUnlessTheExactPathIsAsked) {
    const PathCase& c = GetParam();
    std::vector<std::string> args = {"encode", "-o", c.requested};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult run = RunPcmHost(args, {}, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.rfind(std::string("Wrote ") + c.written + ": ", 0), 0u) << run.out;
    EXPECT_TRUE(Exists(Path(c.written)));
    if (std::string(c.requested) != c.written) {
        EXPECT_FALSE(Exists(Path(c.requested)));
    }
    EXPECT_TRUE(ReadWithSndfile(Path(c.written)).opened);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputNaming,
    ::testing::Values(PathCase{"ExtensionReplaced", {}, "take1.mp3", "take1.wav"},
                      PathCase{"ExtensionAdded", {}, "take1", "take1.wav"},
                      PathCase{
                          "ExactPathKept", {"--exact-path"}, "take1.pcmdata", "take1.pcmdata"}),
    ByName());

struct ShownNameCase {
    const char* name;
    std::string command;  // after the name is in $n and a link to standard output in $out
    bool onStandardError;
    const char* line;  // how the summary starts
};

std::ostream& operator<<(std::ostream& out, const ShownNameCase& c) { return out << c.name; }

class SummaryNaming : public ScratchDirTest, public ::testing::WithParamInterface<ShownNameCase> {};

// A newline or an escape sequence in a name would forge a line or drive the terminal:
// the summary shows them escaped, wherever it is printed.
TEST_P(SummaryNaming, ShowsControlCharactersEscaped) {
    const ShownNameCase& c = GetParam();
    const RunResult run = RunShell(
        "n=$(printf 'odd\\nline\\033[31m.wav'); out=$(printf 'std\\nout\\033[2J.wav'); "
        "ln -s /dev/stdout \"$out\"; " +
            c.command,
        dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string& shown = c.onStandardError ? run.err : run.out;
    EXPECT_EQ(shown.rfind(c.line, 0), 0u) << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Names, SummaryNaming,
    ::testing::Values(ShownNameCase{"OnStandardOutput", "\"$PCMHOST\" encode -o \"$n\"", false,
                                    "Wrote odd\\nline\\033[31m.wav: "},
                      ShownNameCase{"DryRunOnStandardOutput",
                                    "\"$PCMHOST\" encode --dry-run -o \"$n\"", false,
                                    "would write odd\\nline\\033[31m.wav: "},
                      // The file itself goes to standard output, the summary to standard error.
                      ShownNameCase{"NamingStandardOutput",
                                    "\"$PCMHOST\" encode -o \"$out\" > got.wav", true,
                                    "Wrote std\\nout\\033[2J.wav: "},
                      ShownNameCase{"DryRunNamingStandardOutput",
                                    "\"$PCMHOST\" encode --dry-run -o \"$out\" > got.wav", true,
                                    "would write std\\nout\\033[2J.wav: "}),
    ByName());

class InputNaming : public ScratchDirTest {};

TEST_F(InputNaming, InputNameGivesTheOutputNameAndAnInputIsNeverOverwritten) {
    const std::string samples = PseudoRandomBytes(4800 * 4, 3);
    WriteFile(Path("take.raw"), samples);
    const RunResult run = RunPcmHost({"encode", "take.raw"}, {}, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(ReadWithSndfile(Path("take.wav")).rawSamples, samples);

    const std::string before = ReadFile(Path("take.wav"));
    const RunResult again = RunPcmHost({"encode", "take.wav"}, {}, dir);
    EXPECT_EQ(again.exitStatus, 1) << again.err;
    EXPECT_NE(again.err.find("is the input itself"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("-f replaces it safely"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(Path("take.wav")), before);
}

// With -f the output may be the input: the result replaces it by a rename once
// complete, and the job reads the input through descriptors (a mapping for raw input)
// that keep the old file to the end. Each case's result is what writing a copy of the
// input elsewhere gives.
TEST_F(InputNaming, ForceReplacesTheInputItselfWithWhatACopyWouldGive) {
    struct Case {
        std::string input;
        std::vector<std::string> inPlace;   // after "encode"
        std::vector<std::string> fromCopy;  // the same from copy.<ext> to copy.wav
    };
    const std::vector<Case> cases = {
        // Decoded, fitted: 44.1 kHz 24-bit becomes the DVD's 48 kHz.
        {"take.wav",
         {"take.wav", "--format", "dvd", "--fit", "--no-dither", "-f"},
         {"copy.wav", "-o", "fitted.wav", "--format", "dvd", "--fit", "--no-dither"}},
        // Raw input, mapped, written under its own name.
        {"take.raw",
         {"take.raw", "-o", "take.raw", "--exact-path", "-f"},
         {"copy.raw", "-o", "fitted.wav"}},
        // A batch of one whose folder is the input's own.
        {"take.wav",
         {"take.wav", "--output-dir", ".", "--fit", "--format", "dvd", "--no-dither", "-f"},
         {"copy.wav", "-o", "fitted.wav", "--format", "dvd", "--fit", "--no-dither"}},
    };
    const auto encode = [](std::vector<std::string> args) {
        args.insert(args.begin(), "encode");
        return args;
    };
    for (const Case& c : cases) {
        const std::string extension = c.input.substr(c.input.rfind('.'));
        if (extension == ".raw") {
            WriteFile(Path(c.input), PseudoRandomBytes(480000 * 4, 11));
        } else {
            const RunResult made =
                RunShell("sox -n -r 44100 -b 24 -c 2 take.wav synth 3 sine 440 gain -3", dir);
            ASSERT_EQ(made.exitStatus, 0) << made.err;
        }
        WriteFile(Path("copy" + extension), ReadFile(Path(c.input)));
        const RunResult reference = RunPcmHost(encode(c.fromCopy), {}, dir);
        ASSERT_EQ(reference.exitStatus, 0) << reference.err;

        const RunResult run = RunPcmHost(encode(c.inPlace), {}, dir);
        ASSERT_EQ(run.exitStatus, 0) << c.inPlace[0] << ": " << run.err;
        EXPECT_EQ(ReadFile(Path(c.input)), ReadFile(Path("fitted.wav"))) << c.inPlace[1];
        const SoundFileView written = ReadWithSndfile(Path(c.input));
        EXPECT_TRUE(written.opened) << written.error;
        EXPECT_EQ(written.rawSamples, ReadWithSndfile(Path("fitted.wav")).rawSamples);
        EXPECT_TRUE(FilesStartingWith(dir, c.input + ".pcmhost-").empty());
        for (const std::string& name : {c.input, "copy" + extension, std::string("fitted.wav")}) {
            std::filesystem::remove(Path(name));
        }
    }
}

}  // namespace
}  // namespace E2E
