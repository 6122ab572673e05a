// Packing, mixing, quantising and rate conversion, each against values worked out by
// hand or against the signal it must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "encode/PcmSampleBytes.h"
#include "encode/SampleConversion.h"

namespace PcmHost {
namespace {

// These tests follow samples from packed bytes to doubles and back, and through channel mixing and
// rate conversion. Doubles are interleaved frame by frame, with full scale at 1.0 either way.
// UnpackSamples and Quantiser::Pack are checked as a pair, then clipping, dither and splitting on
// the quantiser alone. The resampler is fed a sine in blocks through Process, ended with Flush,
// and judged by the length, frequency and level of what comes out.
struct PackCase {
    const char* name;
    std::uint32_t bits;
    // Least significant byte first: 0x00, 0x80 in 16 bits is 0x8000, or -32768, which divided by
    // 32768 gives -1.0.
    std::vector<std::uint8_t> bytes;
    std::vector<double> values;
};

std::ostream& operator<<(std::ostream& out, const PackCase& c) { return out << c.name; }

class PackedSamples : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackedSamples, UnpackAndPackAreExactInverses) {
    const PackCase& c = GetParam();
    std::vector<double> unpacked(c.values.size());
    UnpackSamples(c.bytes.data(), c.values.size(), c.bits, unpacked.data());
    // Exact comparison works because each value is an integer over a power of two, and even 32
    // bits fit a double's 53-bit significand.
    EXPECT_EQ(unpacked, c.values);

    // No dither here, since its noise would keep the bytes from coming back unchanged.
    Quantiser quantiser(c.bits, false);
    std::vector<std::uint8_t> packed(c.bytes.size());
    EXPECT_EQ(quantiser.Pack(c.values.data(), c.values.size(), packed.data()),
              packed.data() + packed.size());
    EXPECT_EQ(packed, c.bytes);
    // The lowest and highest codes are within range, so reaching them must not count as clipping.
    EXPECT_EQ(quantiser.ClippedSamples(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PackedSamples,
    ::testing::Values(
        // 8-bit WAV samples are unsigned: 0x80 is silence.
        PackCase{"Unsigned8", 8, {0x80, 0x00, 0xFF, 0xC0}, {0.0, -1.0, 127.0 / 128, 0.5}},
        PackCase{"Signed16",
                 16,
                 {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00},
                 {-1.0, 32767.0 / 32768, 1.0 / 32768}},
        PackCase{"Signed24", 24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF}, {-1.0, -1.0 / 8388608}},
        PackCase{"Signed32",
                 32,
                 {0x00, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF, 0x7F},
                 {0.5, 2147483647.0 / 2147483648.0}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Quantiser, ClipsBeyondFullScaleAndCountsWhatItClipped) {
    // In 16 bits the top code is 32767, just under 1.0, so 1.0 itself clips along with 1.5 and
    // -1.25. Only 0.25 passes, as 8192 or 0x2000.
    const std::vector<double> loud = {1.5, -1.25, 1.0, 0.25};
    Quantiser quantiser(16, false);
    std::vector<std::uint8_t> packed(8);
    quantiser.Pack(loud.data(), loud.size(), packed.data());
    EXPECT_EQ(packed, (std::vector<std::uint8_t>{0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x20}));
    EXPECT_EQ(quantiser.ClippedSamples(), 3u);
}

// 24-bit values that fall between 16-bit steps: rounding alone gives the same step
// for a constant input; dither spreads it over the neighbouring steps, by at most one
// step either way, with the right mean.
TEST(Quantiser, DitherIsTriangularOfOneStepAndKeepsTheMean) {
    constexpr std::size_t kCount = 200000;
    const double value = 100.3 / 32768;
    const std::vector<double> constant(kCount, value);
    std::vector<std::uint8_t> plain(kCount * 2);
    std::vector<std::uint8_t> dithered(kCount * 2);
    Quantiser(16, false).Pack(constant.data(), kCount, plain.data());
    Quantiser(16, true).Pack(constant.data(), kCount, dithered.data());

    double sum = 0;
    // Both start outside the 16-bit range, so the first sample replaces them.
    int lowest = 1 << 20;
    int highest = -(1 << 20);
    for (std::size_t index = 0; index < kCount; ++index) {
        EXPECT_EQ(GetSample(&plain[2 * index], 2) >> 16, 100);
        // GetSample leaves a 16-bit sample in the upper half of the integer; the shift brings it
        // back to counting steps.
        const int step = GetSample(&dithered[2 * index], 2) >> 16;
        sum += step;
        lowest = std::min(lowest, step);
        highest = std::max(highest, step);
    }
    // Noise of at most one step moves 100.3 to between 99.3 and 101.3, which rounds to 99 to 101;
    // the upper bound leaves one step to spare.
    EXPECT_GE(lowest, 99);
    EXPECT_LE(highest, 102);
    // These two fail if the dither does nothing, as every sample would then be 100.
    EXPECT_LT(lowest, 100);
    EXPECT_GT(highest, 100);
    // Over 200000 independent samples a scatter of half a step shrinks about 447 times, to roughly
    // 0.001, so the tolerance is wide enough for chance.
    EXPECT_NEAR(sum / kCount, 100.3, 0.01);
}

TEST(Quantiser, TheSameSeedGivesTheSameBytes) {
    const std::vector<double> ramp = {0.1, 0.2, -0.3, 0.4, -0.5};
    std::vector<std::uint8_t> first(10);
    std::vector<std::uint8_t> second(10);
    // Each run needs a new Quantiser: the noise moves on with the samples, so a second Pack on the
    // same one would not start from the seed.
    Quantiser(16, true, 7).Pack(ramp.data(), ramp.size(), first.data());
    Quantiser(16, true, 7).Pack(ramp.data(), ramp.size(), second.data());
    EXPECT_EQ(first, second);
}

// The dither's noise goes sample by sample, so a stream read in other pieces (another
// buffer size, a pipe's short reads) gives the same file.
TEST(Quantiser, TheBytesDoNotDependOnHowTheSamplesAreSplit) {
    std::vector<double> ramp(3000);
    for (std::size_t index = 0; index < ramp.size(); ++index)
        ramp[index] = std::sin(0.01 * index) * 0.7;
    std::vector<std::uint8_t> whole(ramp.size() * 2);
    Quantiser(16, true, 11).Pack(ramp.data(), ramp.size(), whole.data());
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{255}, std::size_t{300}}) {
        // One quantiser serves all the pieces of a round, so that its noise carries on across the
        // calls.
        Quantiser quantiser(16, true, 11);
        std::vector<std::uint8_t> pieces(ramp.size() * 2);
        std::uint8_t* out = pieces.data();
        for (std::size_t start = 0; start < ramp.size(); start += piece) {
            // Pack returns the end of what it wrote, which is where the next piece goes. The last
            // piece may be short: 3000 samples in sevens leave 4.
            out = quantiser.Pack(ramp.data() + start, std::min(piece, ramp.size() - start), out);
        }
        EXPECT_EQ(pieces, whole) << "pieces of " << piece;
    }
}

TEST(MixChannels, StereoToMonoIsTheMeanAndMonoToStereoDuplicates) {
    // All these values and their means are exact in binary, so they compare exactly: (0.5 + 0.25)
    // / 2 = 0.375.
    const std::vector<double> stereo = {0.5, 0.25, -1.0, 1.0, 0.0, -0.5};
    std::vector<double> mono(3);
    MixChannels(stereo.data(), 3, 2, 1, mono.data());
    EXPECT_EQ(mono, (std::vector<double>{0.375, 0.0, -0.25}));

    std::vector<double> back(6);
    MixChannels(mono.data(), 3, 1, 2, back.data());
    EXPECT_EQ(back, (std::vector<double>{0.375, 0.375, 0.0, 0.0, -0.25, -0.25}));
}

// Frequency by interpolated rising zero crossings across the steady middle.
double MeasureFrequency(const std::vector<double>& samples, std::size_t channels, double rate) {
    const std::size_t frames = samples.size() / channels;
    double first = -1;
    double last = -1;
    int crossings = 0;
    // Skips a tenth at each end, where the filter meets the signal's edges; `frame + 1` stays
    // inside for the second sample.
    for (std::size_t frame = frames / 10; frame + 1 < frames * 9 / 10; ++frame) {
        const double a = samples[frame * channels];
        const double b = samples[(frame + 1) * channels];
        if (a < 0 && b >= 0) {
            // Straight-line interpolation: a = -0.1 and b = 0.3 put the crossing 0.25 of a frame
            // after this one. The test above makes a - b negative, never zero.
            const double at = static_cast<double>(frame) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods. At least two are needed, or the span is zero.
    return (crossings - 1) * rate / (last - first);
}

// Runs over all interleaved samples, whatever the channel, and cuts the same tenths from input and
// output so that their levels compare.
double RmsOfMiddle(const std::vector<double>& samples) {
    double sum = 0;
    const std::size_t from = samples.size() / 10;
    const std::size_t to = samples.size() * 9 / 10;
    for (std::size_t index = from; index < to; ++index) sum += samples[index] * samples[index];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// `threads` comes last with a default, so rows that leave it out run on one thread.
struct RateCase {
    const char* name;
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t channels;
    std::size_t blockFrames;    // input handed over in blocks of this many frames
    std::uint32_t threads = 1;  // 2: each channel on a thread of its own
};

std::ostream& operator<<(std::ostream& out, const RateCase& c) { return out << c.name; }

class RateConversion : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateConversion, KeepsLengthFrequencyAndLevelOfASine) {
    const RateCase& c = GetParam();
    const std::size_t frames = c.from;  // one second
    std::vector<double> sine(frames * c.channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double value = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * frame / c.from);
        for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
            sine[frame * c.channels + channel] = value;
        }
    }
    Resampler resampler(c.from, c.to, c.channels, c.threads);
    std::vector<double> out;
    // The last block may be short: 44100 frames in blocks of 4096 end with one of 3140.
    for (std::size_t start = 0; start < frames; start += c.blockFrames) {
        const std::size_t count = std::min(c.blockFrames, frames - start);
        resampler.Process(sine.data() + start * c.channels, count, out);
    }
    // The length holds only after this call, as Process may keep back frames that wait for later
    // input.
    resampler.Flush(out);

    ASSERT_EQ(out.size() % c.channels, 0u);
    EXPECT_EQ(out.size() / c.channels, Resampler::OutputFrames(frames, c.from, c.to));
    // One second in must be one second out, which checks OutputFrames itself against a plain
    // number.
    EXPECT_EQ(out.size() / c.channels, c.to);
    EXPECT_NEAR(MeasureFrequency(out, c.channels, c.to), 1000.0, 1.0);
    // 0.05 dB is about 0.6 percent in amplitude.
    EXPECT_NEAR(20 * std::log10(RmsOfMiddle(out) / RmsOfMiddle(sine)), 0.0, 0.05);
    // Both channels carry the same signal through the converter.
    if (c.channels == 2) {
        for (std::size_t frame = 0; frame < out.size() / 2; ++frame) {
            ASSERT_EQ(out[2 * frame], out[2 * frame + 1]) << "frame " << frame;
        }
    }
}

// Blocks of one frame make the converter carry its state across every call, while 96000 frames
// hand over the whole second at once. The rows ending in 2 repeat these patterns with a thread for
// each channel.
INSTANTIATE_TEST_SUITE_P(
    Rates, RateConversion,
    ::testing::Values(RateCase{"CdToDvdStereo", 44100, 48000, 2, 4096},
                      RateCase{"DvdToCdMono", 48000, 44100, 1, 1000},
                      RateCase{"UpByTwoFrameByFrame", 22050, 44100, 1, 1},
                      RateCase{"DownFromStudioOneBlock", 96000, 48000, 2, 96000},
                      RateCase{"CdToDvdOnChannelThreads", 44100, 48000, 2, 4096, 2},
                      RateCase{"UpByTwoFrameByFrameOnChannelThreads", 22050, 44100, 2, 1, 2},
                      RateCase{"DownFromStudioOneBlockOnChannelThreads", 96000, 48000, 2, 96000,
                               2}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Resampler, AnImpossibleRateIsAConversionError) {
    // The constructor itself throws, so no converter with a zero rate ever exists to be called.
    EXPECT_THROW(Resampler(0, 48000, 2), ConversionError);
}

}  // namespace
}  // namespace PcmHost
