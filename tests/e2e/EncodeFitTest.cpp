// Audio fitted to the target format by the host before the codec sees it: what the
// written file holds, read back with sox and libsndfile, and what is said when the
// codec refuses audio that was not fitted.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

// Each test here writes a synthetic input into a scratch directory, runs the host's encode command
// on it through RunPcmHost, then judges the exit status, both output streams and the written file.
// The parameterised suites keep their inputs and expected results in tables, so a new case is
// usually one more row. The signal helpers measure pitch and level on the steady middle of a
// channel, which lets resampled or lossy audio be checked where a comparison of bytes could not
// work. The tests that compare bytes keep to cases where the sample rate does not change.
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.5;  // -6 dBFS

// Writes `seconds` of a 1 kHz sine, the same on every channel, with libsndfile.
void WriteSine(const std::string& path, int format, int rate, int channels, double seconds) {
    WriteTone(path, format, rate, channels, seconds, kToneHz, kToneAmplitude);
}

// One channel of the steady middle (the first and last tenth left out).
std::vector<double> MiddleOfChannel(const Decoded& decoded, int channel) {
    // Both counts come from libsndfile's header data and are converted once, so the index
    // arithmetic below stays unsigned.
    const auto frames = static_cast<std::size_t>(decoded.info.frames);
    const auto channels = static_cast<std::size_t>(decoded.info.channels);
    std::vector<double> middle;
    // Leaving out both ends keeps the edge effects of rate conversion and lossy coding out of the
    // measurements. For 96000 frames this takes 9600 up to 86399, which is 76800 samples. A file
    // of no frames gives an empty vector.
    for (std::size_t frame = frames / 10; frame < frames * 9 / 10; ++frame) {
        // Samples are interleaved, so in stereo, channel 1 of frame 10 is at 10 * 2 + 1 = 21.
        middle.push_back(decoded.samples[frame * channels + static_cast<std::size_t>(channel)]);
    }
    return middle;
}

// Frequency from interpolated rising zero crossings.
double Frequency(const std::vector<double>& samples, double rate) {
    // -1 means that no crossing has been found yet; real positions are never negative.
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (std::size_t index = 0; index + 1 < samples.size(); ++index) {
        const double a = samples[index];
        const double b = samples[index + 1];
        // The uneven comparison counts a sample of exactly zero once: it can end a crossing but
        // not start the next one. It also makes a - b strictly negative, so the division below
        // cannot be by zero.
        if (a < 0 && b >= 0) {
            // A straight line between the two samples places the crossing: a = -0.1 and b = 0.3
            // give 0.25 of a sample after index.
            const double at = static_cast<double>(index) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    // n crossings enclose n - 1 periods. Three crossings 48 samples apart at 48000 Hz give 2 *
    // 48000 / 96 = 1000 Hz. With fewer than two crossings the divisor is zero and the result is
    // not finite, so the callers' EXPECT_NEAR fails.
    return (crossings - 1) * rate / (last - first);
}

// Level relative to a mean square of 1.0. Taking 10 * log10 of the mean square saves the square
// root that 20 * log10 of the RMS would need. A sine of amplitude 0.5 has a mean square of 0.125,
// about -9 dB, not the -6 dB of its peak.
double RmsDecibels(const std::vector<double>& samples) {
    double sum = 0;
    for (const double sample : samples) sum += sample * sample;
    return 10 * std::log10(sum / static_cast<double>(samples.size()));
}

// What sox says about a file, line by line as `sox --i` prints it.
void ExpectSoxSees(const std::string& path, int channels, int rate, int bits, long frames) {
    const RunResult sox = RunProgram("sox", {"--i", path});
    // A failed ASSERT leaves this helper only; the calling test goes on with its own checks.
    ASSERT_EQ(sox.exitStatus, 0) << sox.err;
    // The newline at the end of the searched text matters here and below: without it, an expected
    // rate of 4800 would also match 48000.
    EXPECT_NE(sox.out.find("Channels       : " + std::to_string(channels) + "\n"),
              std::string::npos)
        << sox.out;
    EXPECT_NE(sox.out.find("Sample Rate    : " + std::to_string(rate) + "\n"), std::string::npos)
        << sox.out;
    EXPECT_NE(sox.out.find("Precision      : " + std::to_string(bits) + "-bit\n"),
              std::string::npos)
        << sox.out;
    // The leading " = " does the same job at the front: 96000 must not match the end of 196000.
    EXPECT_NE(sox.out.find(" = " + std::to_string(frames) + " samples"), std::string::npos)
        << sox.out;
    const RunResult samples = RunProgram("sox", {"--i", "-s", path});
    ASSERT_EQ(samples.exitStatus, 0) << samples.err;
    // A tolerance of 0 asks for exact equality. std::stol stops at the newline after the number.
    EXPECT_NEAR(std::stol(samples.out), frames, 0) << samples.out;
}

struct FitCase {
    const char* name;
    const char* format;  // --format
    int inputFormat;     // libsndfile format of the input file
    int inputRate;
    int inputChannels;
    int expectedRate;
    int expectedBits;
    int expectedChannels;
};

// GoogleTest prints a parameter with this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const FitCase& c) { return out << c.name; }

// Only the parameter interface is added, because ScratchDirTest already brings in testing::Test
// and TestWithParam would bring it in a second time.
class FitToTarget : public ScratchDirTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitToTarget, BecomesTheNearestOfferedLayoutOfTheSameDurationAndTone) {
    const FitCase& c = GetParam();
    constexpr double kSeconds = 2.0;
    const std::string input = Path("in.flac");
    const std::string output = Path("out.wav");
    WriteSine(input, c.inputFormat, c.inputRate, c.inputChannels, kSeconds);

    const RunResult run =
        RunPcmHost({"encode", input, "-o", output, "--format", c.format, "--fit"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // One summary line, nothing else on either stream.
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.OutLines().size(), 1u) << run.out;
    // The rate named is the input's, so MonoSpeechToDvd looks for "converted from 22050 Hz".
    EXPECT_NE(run.out.find("converted from " + std::to_string(c.inputRate) + " Hz"),
              std::string::npos)
        << run.out;

    // The same duration within one output sample period.
    const long expectedFrames = std::lround(kSeconds * c.expectedRate);
    const Decoded written = DecodeWithSndfile(output);
    // An expectedBits other than 16 is taken to mean 24, so a row with a third size needs this
    // line extended.
    EXPECT_EQ(written.info.format,
              SF_FORMAT_WAV | (c.expectedBits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24));
    EXPECT_EQ(written.info.samplerate, c.expectedRate);
    EXPECT_EQ(written.info.channels, c.expectedChannels);
    EXPECT_NEAR(static_cast<double>(written.info.frames), static_cast<double>(expectedFrames), 1.0);
    // The frame count passed on is the one libsndfile read, not expectedFrames. The length may be
    // one frame off the ideal, but the two readers must agree on it exactly.
    ExpectSoxSees(output, c.expectedChannels, c.expectedRate, c.expectedBits, written.info.frames);

    const Decoded original = DecodeWithSndfile(input);
    // The level is measured on the input as stored. Channel 0 stands for all of them, since the
    // tone is the same on each.
    const double inputLevel = RmsDecibels(MiddleOfChannel(original, 0));
    for (int channel = 0; channel < c.expectedChannels; ++channel) {
        const std::vector<double> middle = MiddleOfChannel(written, channel);
        // The tolerance is 1 Hz. Samples at 44100 Hz merely relabelled as 48000 Hz would read as
        // about 1088 Hz and fail.
        EXPECT_NEAR(Frequency(middle, c.expectedRate), kToneHz, kToneHz * 0.001)
            << "channel " << channel;
        // 0.5 dB is about 6 % in amplitude, so a mono input spread over two channels at -3 dB each
        // would fail.
        EXPECT_NEAR(RmsDecibels(middle), inputLevel, 0.5) << "channel " << channel;
    }
}

// Every row changes the sample rate, which is why the test can demand "converted from" in each
// summary. A row that needs no conversion belongs in FitPassThrough instead.
INSTANTIATE_TEST_SUITE_P(
    Formats, FitToTarget,
    ::testing::Values(
        FitCase{"CdMasterToDvd", "dvd", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, 48000, 16, 2},
        FitCase{"CdMasterToH264BluRay", "h264-bd", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2,
                48000, 16, 2},
        FitCase{"CdMasterToMpeg2BluRayByNumber", "26", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2,
                48000, 16, 2},
        FitCase{"MonoSpeechToDvd", "dvd", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 1, 48000, 16,
                2},
        FitCase{"BroadcastToMpeg1", "mpeg1", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 32000, 2, 48000, 16,
                2},
        // MPEG1 and MPEG2 list Mono and 96 kHz, yet a session takes neither: the nearest
        // layout the codec accepts is the next one, stereo at 48 kHz.
        FitCase{"StudioMonoToMpeg1", "mpeg1", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 1, 48000,
                16, 2},
        FitCase{"CdMonoToMpeg2", "mpeg2", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 48000, 16,
                2},
        FitCase{"OddRateWithoutRules", "any", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 88200, 2, 96000,
                24, 2}),
    ByName());

class FitPassThrough : public ScratchDirTest {};

// 48 kHz, 16-bit stereo is what the dvd rows above are converted to, so --fit has nothing left to
// change here.
TEST_F(FitPassThrough, InputThatFitsReachesTheFileByteForByte) {
    const std::string input = Path("in.wav");
    WriteFile(input, "");
    WriteSine(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0.5);
    const RunResult run =
        RunPcmHost({"encode", input, "-o", Path("out.wav"), "--format", "dvd", "--fit"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.find("converted"), std::string::npos) << run.out;
    // Only the sample data is compared, so the two files may differ in their headers.
    EXPECT_EQ(ReadWithSndfile(Path("out.wav")).rawSamples, ReadWithSndfile(input).rawSamples);
}

// --bits alone on a decoded file: each 16-bit sample is the 24-bit one rounded to the
// nearest step (no dither asked), clipped at the top.
TEST_F(FitPassThrough, NoDitherRoundsEverySampleToTheNearestStep) {
    const std::string input = Path("in.wav");
    WriteSine(input, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 1, 0.25);
    const RunResult run =
        RunPcmHost({"encode", input, "-o", Path("out.wav"), "--bits", "16", "--no-dither"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const std::string in = ReadWithSndfile(input).rawSamples;
    const std::string out = ReadWithSndfile(Path("out.wav")).rawSamples;
    // Three input bytes become two output bytes: 11025 samples are 33075 bytes in and 22050 out,
    // and both products are 66150. The check also keeps the loop's reads of the input within
    // bounds.
    ASSERT_EQ(out.size() * 3, in.size() * 2);
    for (std::size_t index = 0; index < out.size() / 2; ++index) {
        const auto b = [&in, index](int k) {
            // char may be signed, and a byte of 0x80 or more would then spread its sign over the
            // higher bits when widened.
            return static_cast<std::uint8_t>(in[index * 3 + static_cast<std::size_t>(k)]);
        };
        // The three little-endian bytes go into the top of the word so that their sign bit becomes
        // the word's. The low byte is zero, so the division is exact: FF FF FF becomes -256, then
        // -1.
        const std::int32_t value =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(b(0)) << 8 |
                                      static_cast<std::uint32_t>(b(1)) << 16 |
                                      static_cast<std::uint32_t>(b(2)) << 24) /
            256;
        // std::nearbyint sends ties to the even step in the default rounding mode: 384 / 256 = 1.5
        // gives 2, and 640 / 256 = 2.5 also gives 2. std::lround then only changes the type. The
        // largest input, 8388607, rounds to 32768 and needs the clip; the smallest gives exactly
        // -32768, so there is no lower limit.
        const long rounded = std::min(32767L, std::lround(std::nearbyint(value / 256.0)));
        const auto got =
            static_cast<std::int16_t>(static_cast<std::uint8_t>(out[2 * index]) |
                                      static_cast<std::uint8_t>(out[2 * index + 1]) << 8);
        // ASSERT stops at the first wrong sample instead of reporting thousands.
        ASSERT_EQ(got, rounded) << "sample " << index;
    }
}

// A full-scale square wave overshoots once its rate is converted: the samples beyond
// full scale are clipped, and a warning says so without --verbose and with --quiet.
TEST_F(FitPassThrough, ClippingAfterConversionIsAWarning) {
    const std::string input = Path("square.wav");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(input.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> square(44100);
    for (std::size_t index = 0; index < square.size(); ++index) {
        // 50 samples high and 50 low make a period of 100 samples, which is 441 Hz.
        square[index] = index / 50 % 2 == 0 ? 32767 : -32768;
    }
    ASSERT_EQ(sf_write_short(file, square.data(), 44100), 44100);
    // Closing completes the file, so it must come before the host reads it.
    sf_close(file);

    for (const bool quiet : {false, true}) {
        std::vector<std::string> args = {"encode",   input, "-o",   Path("out.wav"),
                                         "--format", "dvd", "--fit"};
        if (quiet) args.push_back("-q");
        const RunResult run = RunPcmHost(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(run.err.rfind("pcmhost: warning: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(" samples lay beyond full scale after conversion and were clipped"),
                  std::string::npos)
            << run.err;
        // -q removes the summary line from standard output, while the warning checked above must
        // remain.
        EXPECT_EQ(run.OutLines().size(), quiet ? 0u : 1u) << run.out;
        EXPECT_EQ(ReadWithSndfile(Path("out.wav")).sampleRate, 48000);
        // The second pass must produce its own file and not be judged on the first one's.
        std::remove(Path("out.wav").c_str());
    }
}

// Lossy and floating-point input takes the conversion options as any decoded file does,
// and the summary names the input as what it is.
struct ConvertCase {
    const char* name;
    const char* file;
    int inputFormat;
    // Appended after the input and output arguments, so a row lists only its conversion options.
    std::vector<std::string> flags;
    int rate;
    int bits;
    int channels;
    const char* from;  // what the summary says it was converted from
};

std::ostream& operator<<(std::ostream& out, const ConvertCase& c) { return out << c.name; }

class ConvertDecoded : public ScratchDirTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertDecoded, TakesRateSizeAndChannelsFromTheOptions) {
    const ConvertCase& c = GetParam();
    const std::string input = Path(c.file);
    // Rate and channel count are the same for every row, which is why each from text begins with
    // "44100 Hz" and ends with "stereo".
    WriteSine(input, c.inputFormat, 44100, 2, 1.0);
    std::vector<std::string> args = {"encode", input, "-o", Path("out.wav")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult run = RunPcmHost(args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    // Lossy coding may change the length, so the expected frame count is taken from the decoded
    // input and not from the one second asked for.
    const Decoded original = DecodeWithSndfile(input);
    const Decoded written = DecodeWithSndfile(Path("out.wav"));
    EXPECT_EQ(written.info.samplerate, c.rate);
    EXPECT_EQ(written.info.channels, c.channels);
    // The decoded input's length, at the new rate, within one sample period.
    EXPECT_NEAR(static_cast<double>(written.info.frames),
                static_cast<double>(original.info.frames) * c.rate / 44100, 1.0);
    ExpectSoxSees(Path("out.wav"), c.channels, c.rate, c.bits, written.info.frames);
    EXPECT_NEAR(Frequency(MiddleOfChannel(written, 0), c.rate), kToneHz, kToneHz * 0.001);
    // The "; " before and " (" after the text pin down both ends, so extra words in the
    // description would fail.
    EXPECT_NE(run.out.find(std::string("; converted from ") + c.from + " ("), std::string::npos)
        << run.out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Inputs, ConvertDecoded,
    ::testing::Values(
        ConvertCase{"Mp3ToDvd", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
                    {"--format", "dvd", "--fit"}, 48000, 16, 2, "44100 Hz, MP3, stereo"},
        ConvertCase{"FloatToMono32k", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                    {"--rate", "32000", "--bits", "16", "--channels", "1"}, 32000, 16, 1,
                    "44100 Hz, 32-bit float, stereo"},
        ConvertCase{"DoubleToDvd", "in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
                    {"--format", "dvd", "--fit"}, 48000, 16, 2, "44100 Hz, 64-bit float, stereo"},
        ConvertCase{"Flac24ToDvd", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                    {"--format", "dvd", "--fit"}, 48000, 16, 2, "44100 Hz, FLAC 24-bit, stereo"},
        // The disc formats whose option lists are empty still take explicit choices.
        ConvertCase{"VorbisToVcdExplicitly", "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS,
                    {"--format", "vcd", "--fit", "--rate", "44100", "--bits", "16", "--channels", "2"},
                    44100, 16, 2, "44100 Hz, OGG Vorbis, stereo"}),
    ByName());
// clang-format on

// What a refusal says: the codec's message, then what the format allows.
struct RefusalCase {
    const char* name;
    int channels;
    std::vector<std::string> flags;
    // Searched for anywhere in standard error, so a row may leave out the beginning of the
    // message, as Mpeg1Unfitted24Bit does.
    const char* says;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class FitRefusal : public ScratchDirTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FitRefusal, NamesWhatTheTargetFormatAllowsAndWritesNothing) {
    const RefusalCase& c = GetParam();
    const std::string input = Path("in.flac");
    // 44.1 kHz at 24 bits misses both the sample size and the rate that the first two rows'
    // messages allow.
    WriteSine(input, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, c.channels, 0.2);
    std::vector<std::string> args = {"encode", input, "-o", Path("out.wav")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult run = RunPcmHost(args);
    // These are EXPECTs because no check depends on an earlier one, so a failure shows all that
    // went wrong.
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(Exists(Path("out.wav")));
}

// The first two rows are refused for want of --fit, the last in spite of it. VorbisToVcdExplicitly
// above is its counterpart: the same format succeeds once rate, size and channels are all named.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitRefusal,
    ::testing::Values(
        RefusalCase{"DvdUnfitted",
                    2,
                    {"--format", "dvd"},
                    "pcmhost: MPEG2-DVD allows channels Stereo; sample size 16 bit; sample rate "
                    "48 kHz; --fit converts the input to them"},
        RefusalCase{"Mpeg1Unfitted24Bit",
                    2,
                    {"--format", "mpeg1"},
                    "MPEG1 allows channels Mono, Stereo; sample size 16 bit; sample rate 48 kHz"},
        RefusalCase{"VcdOffersNothingToFitTo",
                    2,
                    {"--format", "vcd", "--fit"},
                    "pcmhost: --fit: the codec offers no sample rate for MPEG1-VCD; name what to "
                    "convert to with --rate, --bits and --channels"}),
    ByName());

}  // namespace
}  // namespace E2E
