// Surround input reaching stereo and mono: sox makes a file with a tone of its own on
// every channel, pcmhost downmixes it, and each written sample is compared with the
// downmix this test computes from the input as libsndfile reads it, after the matrix
// the README documents.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

constexpr double k = 0.70710678118654752;  // -3 dB

// The gains of each input channel in the left and the right output, in the file's
// channel order.
struct Matrix {
    std::vector<double> left;
    std::vector<double> right;
};

// WAVE's order: L R C LFE, back L R, side L R; the LFE is dropped.
const Matrix kThreeZero{{1, 0, k}, {0, 1, k}};
const Matrix kFiveOne{{1, 0, k, 0, k, 0}, {0, 1, k, 0, 0, k}};
const Matrix kSevenOne{{1, 0, k, 0, k, 0, k, 0}, {0, 1, k, 0, 0, k, 0, k}};

// The expected output, interleaved: the matrix's stereo, or its mean for mono.
std::vector<double> Downmixed(const Decoded& input, const Matrix& matrix, int outputs) {
    const auto channels = static_cast<std::size_t>(input.info.channels);
    const auto frames = static_cast<std::size_t>(input.info.frames);
    std::vector<double> out;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        double left = 0;
        double right = 0;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            left += matrix.left[channel] * input.samples[frame * channels + channel];
            right += matrix.right[channel] * input.samples[frame * channels + channel];
        }
        if (outputs == 1) {
            out.push_back((left + right) / 2);
        } else {
            out.push_back(left);
            out.push_back(right);
        }
    }
    return out;
}

std::vector<double> ChannelOf(const std::vector<double>& interleaved, int channels, int channel) {
    std::vector<double> one;
    for (std::size_t at = static_cast<std::size_t>(channel); at < interleaved.size();
         at += static_cast<std::size_t>(channels)) {
        one.push_back(interleaved[at]);
    }
    return one;
}

// The tone on input channel `channel`, as SoxLine makes them.
double ToneHz(int channel) { return 200.0 + 100.0 * channel; }

// The amplitude of one frequency in whole seconds of samples: one bin of a discrete
// Fourier transform, exact for a whole number of periods.
double ToneAmplitude(const std::vector<double>& samples, int rate, double hz) {
    const std::size_t count = samples.size() - samples.size() % static_cast<std::size_t>(rate);
    double real = 0;
    double imaginary = 0;
    for (std::size_t index = 0; index < count; ++index) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(index) / rate;
        real += samples[index] * std::cos(phase);
        imaginary += samples[index] * std::sin(phase);
    }
    return 2 * std::hypot(real, imaginary) / static_cast<double>(count);
}

// Writes the first input's channels to a CAF in another order, C L R Ls Rs LFE, which
// its header names: the downmix must follow the names and give what the WAV gives.
void RewriteCentreFirst(const std::string& from, const std::string& to) {
    const Decoded input = DecodeWithSndfile(from);
    ASSERT_EQ(input.info.channels, 6);
    constexpr int kOrder[] = {2, 0, 1, 4, 5, 3};  // WAVE's channel for each new one
    std::vector<int> map = {SF_CHANNEL_MAP_CENTER,     SF_CHANNEL_MAP_LEFT,
                            SF_CHANNEL_MAP_RIGHT,      SF_CHANNEL_MAP_REAR_LEFT,
                            SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_LFE};
    SF_INFO info = input.info;
    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(to.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                         static_cast<int>(map.size() * sizeof(int))),
              SF_TRUE);
    std::vector<double> reordered(input.samples.size());
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(input.info.frames); ++frame) {
        for (std::size_t channel = 0; channel < 6; ++channel) {
            reordered[frame * 6 + channel] =
                input.samples[frame * 6 + static_cast<std::size_t>(kOrder[channel])];
        }
    }
    ASSERT_EQ(sf_writef_double(file, reordered.data(), input.info.frames), input.info.frames);
    sf_close(file);
}

struct DownmixCase {
    std::string name;
    std::string sox;  // makes in.<extension> from nothing
    std::string extension;
    Matrix matrix;                     // in sox's (WAVE's) channel order
    std::vector<std::string> options;  // pcmhost encode's, after the input
    int channels;                      // written
    int bits;
    int rate;
    std::string summary;       // in the Wrote line
    double toleranceSteps;     // per sample, in steps of the written size
    bool centreFirst = false;  // encode a CAF of the same audio in another order
};

void PrintTo(const DownmixCase& c, std::ostream* out) { *out << c.name; }

class EncodeDownmix : public ScratchDirTest, public ::testing::WithParamInterface<DownmixCase> {};

TEST_P(EncodeDownmix, WritesTheMatrixOfTheInputsChannels) {
    const DownmixCase& c = GetParam();
    const std::string made = Path("in." + c.extension);
    const RunResult sox = RunShell(c.sox + " " + made, dir);
    ASSERT_EQ(sox.exitStatus, 0) << sox.err;
    std::string input = made;
    if (c.centreFirst) {
        input = Path("in.caf");
        RewriteCentreFirst(made, input);
    }
    std::vector<std::string> args = {"encode", input, "-o", Path("out.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = RunPcmHost(args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("clipped"), std::string::npos) << run.err;

    const Decoded written = DecodeWithSndfile(Path("out.wav"));
    ASSERT_EQ(written.info.channels, c.channels);
    ASSERT_EQ(written.info.samplerate, c.rate);
    ASSERT_EQ(written.info.format & SF_FORMAT_SUBMASK,
              c.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    const Decoded source = DecodeWithSndfile(made);
    const std::vector<double> expected = Downmixed(source, c.matrix, c.channels);
    if (c.rate != source.info.samplerate) {
        // Resampled, so not comparable sample by sample: each input tone must reach
        // each output channel at the level of its gain there (the LFE's not at all).
        for (int output = 0; output < c.channels; ++output) {
            for (int channel = 0; channel < source.info.channels; ++channel) {
                SCOPED_TRACE("channel " + std::to_string(channel) + " in output " +
                             std::to_string(output));
                const auto at = static_cast<std::size_t>(channel);
                const double gain = c.channels == 1 ? (c.matrix.left[at] + c.matrix.right[at]) / 2
                                    : output == 0   ? c.matrix.left[at]
                                                    : c.matrix.right[at];
                const double hz = ToneHz(channel);
                const double want =
                    gain * ToneAmplitude(ChannelOf(source.samples, source.info.channels, channel),
                                         source.info.samplerate, hz);
                EXPECT_NEAR(
                    ToneAmplitude(ChannelOf(written.samples, c.channels, output), c.rate, hz), want,
                    1e-3);
            }
        }
        return;
    }
    ASSERT_EQ(written.samples.size(), expected.size());
    const double step = std::ldexp(1.0, 1 - c.bits);
    double worst = 0;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        worst = std::max(worst, std::abs(written.samples[index] - expected[index]) / step);
    }
    EXPECT_LE(worst, c.toleranceSteps);
}

// Tones of their own per channel, low enough that no downmix passes full scale: a
// shell function that writes them to its argument. No dither from pcmhost means a
// rounding of half a step at most; its dither adds one step either way.
std::string SoxLine(const std::string& rate, int channels, int bits, const std::string& type) {
    std::string tones;
    for (int channel = 0; channel < channels; ++channel)
        tones += " sine " + std::to_string(static_cast<int>(ToneHz(channel)));
    return "f() { sox -n -r " + rate + " -c " + std::to_string(channels) + " -b " +
           std::to_string(bits) + " -D -t " + type + " \"$1\" synth 1" + tones + " vol 0.3; }; f";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Layouts, EncodeDownmix,
    ::testing::Values(
        DownmixCase{"FiveOneToStereo", SoxLine("48000", 6, 16, "wav"), "wav", kFiveOne, {"--channels", "2"},
                    2, 16, 48000, "6 channels (downmixed from 5.1)", 0.5 + 1e-6},
        DownmixCase{"FiveOneToMono", SoxLine("48000", 6, 16, "wav"), "wav", kFiveOne, {"--channels", "1"},
                    1, 16, 48000, "(downmixed from 5.1)", 0.5 + 1e-6},
        DownmixCase{"FiveOneFitDvd", SoxLine("48000", 6, 16, "wav"), "wav", kFiveOne, {"--format", "dvd", "--fit"},
                    2, 16, 48000, "(downmixed from 5.1)", 0.5 + 1e-6},
        DownmixCase{"FiveOneNamedCentreFirst", SoxLine("48000", 6, 16, "wav"), "wav", kFiveOne,
                    {"--channels", "2"}, 2, 16, 48000, "(downmixed from 5.1)", 0.5 + 1e-6, true},
        DownmixCase{"SevenOne24BitFitDvdDithered", SoxLine("48000", 8, 24, "wav"), "wav", kSevenOne,
                    {"--format", "dvd", "--fit"}, 2, 16, 48000, "(downmixed from 7.1, dithered)", 1.5 + 1e-6},
        DownmixCase{"SevenOneToMono", SoxLine("48000", 8, 24, "wav"), "wav", kSevenOne, {"--channels", "1"},
                    1, 24, 48000, "(downmixed from 7.1)", 0.5 + 1e-6},
        // Three channels carry no mask from sox: the standard order, L R C.
        DownmixCase{"ThreeToStereo", SoxLine("48000", 3, 16, "wav"), "wav", kThreeZero, {"--channels", "2"},
                    2, 16, 48000, "3 channels (downmixed from 3.0)", 0.5 + 1e-6},
        // FLAC names no speakers and decodes in stages; the rate changes after the
        // downmix, on each output channel's thread.
        DownmixCase{"FiveOneFlac44kFitDvd", SoxLine("44100", 6, 24, "flac"), "flac", kFiveOne,
                    {"--format", "dvd", "--fit"}, 2, 16, 48000, "(downmixed from 5.1, resampled, dithered)", 0}),
    ByName());
// clang-format on

class EncodeSurround : public ScratchDirTest {
protected:
    // The brief's full-scale tones: every downmix of them passes full scale.
    void MakeLoudFiveOne() {
        const RunResult sox = RunShell(
            "sox -n -r 48000 -c 6 -b 16 t51.wav synth 1 sine 200 sine 300 sine 400 sine 500 sine "
            "600 sine 700",
            dir);
        ASSERT_EQ(sox.exitStatus, 0) << sox.err;
    }
};

// What passes full scale is clipped and counted as any conversion's is, and the
// rest of the samples are the matrix's.
TEST_F(EncodeSurround, ClipsWhatPassesFullScaleAndSaysHowMuch) {
    MakeLoudFiveOne();
    const RunResult run =
        RunPcmHost({"encode", Path("t51.wav"), "--channels", "2", "-o", Path("out.wav")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Decoded written = DecodeWithSndfile(Path("out.wav"));
    const std::vector<double> expected = Downmixed(DecodeWithSndfile(Path("t51.wav")), kFiveOne, 2);
    ASSERT_EQ(written.samples.size(), expected.size());
    std::size_t clipped = 0;
    double worst = 0;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const double steps = std::nearbyint(expected[index] * 32768);
        clipped += steps > 32767 || steps < -32768;
        const double kept = std::clamp(steps, -32768.0, 32767.0) / 32768;
        worst = std::max(worst, std::abs(written.samples[index] - kept) * 32768);
    }
    EXPECT_LE(worst, 0.5 + 1e-6);
    ASSERT_GT(clipped, 0u);
    EXPECT_NE(
        run.err.find("warning: " + std::to_string(clipped) + " samples lay beyond full scale"),
        std::string::npos)
        << run.err << " (expected " << clipped << ")";
}

struct RefusalCase {
    std::string name;
    std::string language;
    std::string refusal;
    std::string summary;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class SurroundLanguage : public ScratchDirTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

// Without --channels or --fit the codec would be handed six channels: refused, with
// the options that downmix them, in the user's language; the summary of the downmix
// is in it too.
TEST_P(SurroundLanguage, RefusalAndSummaryNameTheLayout) {
    const RefusalCase& c = GetParam();
    const RunResult sox = RunShell(SoxLine("48000", 6, 16, "wav") + " in.wav", dir);
    ASSERT_EQ(sox.exitStatus, 0) << sox.err;
    const RunResult refused =
        RunPcmHost({"--language", c.language, "encode", Path("in.wav"), "-o", Path("out.wav")});
    EXPECT_EQ(refused.exitStatus, 1);
    ASSERT_EQ(refused.ErrLines().size(), 1u) << refused.err;
    EXPECT_EQ(refused.ErrLines()[0], "pcmhost: " + c.refusal);
    EXPECT_FALSE(Exists(Path("out.wav")));

    const RunResult run = RunPcmHost({"--language", c.language, "encode", Path("in.wav"),
                                      "--channels", "2", "-o", Path("out.wav")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SurroundLanguage,
    ::testing::Values(
        RefusalCase{"English", "en",
                    "the input has 6 channels (5.1); the codec takes mono or stereo: --channels 2 "
                    "or 1, or --fit, "
                    "downmixes it",
                    "; converted from 48000 Hz, 16-bit, 6 channels (downmixed from 5.1)"},
        RefusalCase{"German", "de",
                    "die Eingabe hat 6 Kanäle (5.1); der Codec nimmt Mono oder Stereo: --channels "
                    "2 oder 1 oder "
                    "--fit mischt sie herunter",
                    "6 Kanäle (heruntergemischt aus 5.1)"},
        RefusalCase{"French", "fr",
                    "l’entrée a 6 canaux (5.1) ; le codec prend mono ou stéréo : --channels 2 ou "
                    "1, ou --fit, la "
                    "mixe vers l’un d’eux",
                    "6 canaux (mixé depuis 5.1)"}),
    ByName());

}  // namespace
}  // namespace E2E
