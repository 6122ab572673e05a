// The surround downmix against frames worked out by hand from its levels (front 1,
// centre and surrounds 1/√2, a middle surround 1/2 to each side, LFE 0; mono the mean
// of the stereo), layout by layout, and what it refuses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "encode/ConvertingSource.h"
#include "encode/Downmix.h"
#include "encode/PcmSampleBytes.h"

namespace PcmHost {
namespace {

constexpr double k = 0.70710678118654752;  // -3 dB

constexpr int L = SF_CHANNEL_MAP_LEFT;
constexpr int R = SF_CHANNEL_MAP_RIGHT;
constexpr int C = SF_CHANNEL_MAP_CENTER;
constexpr int Lfe = SF_CHANNEL_MAP_LFE;
constexpr int Lb = SF_CHANNEL_MAP_REAR_LEFT;
constexpr int Rb = SF_CHANNEL_MAP_REAR_RIGHT;
constexpr int Cb = SF_CHANNEL_MAP_REAR_CENTER;
constexpr int Ls = SF_CHANNEL_MAP_SIDE_LEFT;
constexpr int Rs = SF_CHANNEL_MAP_SIDE_RIGHT;

struct MatrixCase {
    const char* name;
    SpeakerLayout speakers;
    std::vector<double> frame;   // one input frame, a distinct value per channel
    std::vector<double> stereo;  // Lo, Ro
    std::string layout;          // LayoutName
};

std::ostream& operator<<(std::ostream& out, const MatrixCase& c) { return out << c.name; }

class DownmixMatrix : public ::testing::TestWithParam<MatrixCase> {};

// Frames of the case's frame scaled differently each, more than any vector width and
// not a multiple of one, so that a loop's remainder is checked as well as its body.
constexpr std::size_t kFrames = 37;

double Scale(std::size_t frame) { return 1.0 - 0.05 * static_cast<double>(frame); }

TEST_P(DownmixMatrix, StereoIsTheHandComputedFrameAndMonoItsMean) {
    const MatrixCase& c = GetParam();
    ASSERT_EQ(c.frame.size(), c.speakers.size());
    const std::size_t channels = c.speakers.size();
    std::vector<double> in(kFrames * channels);
    for (std::size_t frame = 0; frame < kFrames; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            in[frame * channels + channel] = c.frame[channel] * Scale(frame);
        }
    }
    const Downmix stereo(c.speakers, 2);
    const Downmix mono(c.speakers, 1);
    std::vector<double> toStereo(kFrames * 2);
    std::vector<double> toMono(kFrames);
    stereo.Apply(in.data(), kFrames, toStereo.data());
    mono.Apply(in.data(), kFrames, toMono.data());
    for (std::size_t frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_NEAR(toStereo[2 * frame], c.stereo[0] * Scale(frame), 1e-15);
        EXPECT_NEAR(toStereo[2 * frame + 1], c.stereo[1] * Scale(frame), 1e-15);
        EXPECT_NEAR(toMono[frame], (c.stereo[0] + c.stereo[1]) / 2 * Scale(frame), 1e-15);
    }
    EXPECT_EQ(LayoutName(c.speakers), c.layout);
}

// Input values: L 0.5, R -0.25, C 0.125, LFE 0.875 (never heard), then surrounds.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Layouts, DownmixMatrix,
    ::testing::Values(
        MatrixCase{"ThreeZero", {L, R, C}, {0.5, -0.25, 0.125}, {0.5 + k * 0.125, -0.25 + k * 0.125}, "3.0"},
        MatrixCase{"Quad", {L, R, Lb, Rb}, {0.5, -0.25, 0.0625, -0.03125},
                   {0.5 + k * 0.0625, -0.25 - k * 0.03125}, "4.0"},
        MatrixCase{"FiveZero", {L, R, C, Lb, Rb}, {0.5, -0.25, 0.125, 0.0625, -0.03125},
                   {0.5 + k * 0.125 + k * 0.0625, -0.25 + k * 0.125 - k * 0.03125}, "5.0"},
        MatrixCase{"FiveOne", {L, R, C, Lfe, Lb, Rb}, {0.5, -0.25, 0.125, 0.875, 0.0625, -0.03125},
                   {0.5 + k * 0.125 + k * 0.0625, -0.25 + k * 0.125 - k * 0.03125}, "5.1"},
        // A back centre is a surround in the middle: 1/√2 of 1/√2 to each side.
        MatrixCase{"SixOne", {L, R, C, Lfe, Cb, Ls, Rs}, {0.5, -0.25, 0.125, 0.875, 0.25, 0.0625, -0.03125},
                   {0.5 + k * 0.125 + 0.5 * 0.25 + k * 0.0625, -0.25 + k * 0.125 + 0.5 * 0.25 - k * 0.03125},
                   "6.1"},
        MatrixCase{"SevenOne", {L, R, C, Lfe, Lb, Rb, Ls, Rs},
                   {0.5, -0.25, 0.125, 0.875, 0.0625, -0.03125, 0.015625, 0.25},
                   {0.5 + k * 0.125 + k * 0.0625 + k * 0.015625, -0.25 + k * 0.125 - k * 0.03125 + k * 0.25},
                   "7.1"},
        // A header's own order is followed: 5.1 as some formats store it, C first.
        MatrixCase{"FiveOneCentreFirst", {C, L, R, Ls, Rs, Lfe}, {0.125, 0.5, -0.25, 0.0625, -0.03125, 0.875},
                   {0.5 + k * 0.125 + k * 0.0625, -0.25 + k * 0.125 - k * 0.03125}, "5.1"},
        MatrixCase{"TwoOne", {L, R, Lfe}, {0.5, -0.25, 0.875}, {0.5, -0.25}, "2.1"},
        // Front speakers beside the centre are front left and right; heights are
        // surrounds; twelve channels take the loop for any size.
        MatrixCase{"SevenOneFour",
                   {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_CENTER, Lfe, Lb, Rb,
                    Ls, Rs, SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
                    SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_RIGHT},
                   {0.5, -0.25, 0.125, 0.875, 0.0625, -0.03125, 0.015625, 0.25, 0.1, 0.2, 0.3, 0.4},
                   {0.5 + k * (0.125 + 0.0625 + 0.015625 + 0.1 + 0.3),
                    -0.25 + k * (0.125 - 0.03125 + 0.25 + 0.2 + 0.4)},
                   "7.1.4"},
        MatrixCase{"BesideCentreAndTopCentre",
                   {SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_MONO,
                    SF_CHANNEL_MAP_TOP_CENTER},
                   {0.5, -0.25, 0.125, 0.25}, {0.5 + k * 0.125 + 0.5 * 0.25, -0.25 + k * 0.125 + 0.5 * 0.25},
                   "3.0.1"}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST(Downmix, RefusesAChannelThatIsNoSpeaker) {
    for (const int stranger : {int{SF_CHANNEL_MAP_AMBISONIC_B_W}, int{SF_CHANNEL_MAP_INVALID}}) {
        SCOPED_TRACE(stranger);
        EXPECT_THROW(Downmix({L, R, stranger}, 2), ConversionError);
    }
}

struct StandardCase {
    std::uint32_t channels;
    SpeakerLayout speakers;
};

TEST(StandardLayout, FollowsTheWaveMaskOrderFromOneToEightChannels) {
    const std::vector<StandardCase> cases = {
        {1, {SF_CHANNEL_MAP_MONO}},
        {2, {L, R}},
        {3, {L, R, C}},
        {4, {L, R, Lb, Rb}},
        {5, {L, R, C, Lb, Rb}},
        {6, {L, R, C, Lfe, Lb, Rb}},
        {7, {L, R, C, Lfe, Cb, Ls, Rs}},
        {8, {L, R, C, Lfe, Lb, Rb, Ls, Rs}},
        {0, {}},
        {9, {}},
        {16, {}},
    };
    for (const StandardCase& c : cases)
        EXPECT_EQ(StandardLayout(c.channels), c.speakers) << c.channels;
}

// A surround input in memory, 16-bit, whose header may name its speakers.
class SurroundSource final : public AudioSource {
public:
    SurroundSource(std::uint32_t channels, std::vector<std::int16_t> values, SpeakerLayout named)
        : values(std::move(values)) {
        format = PcmFormat{48000, 16, channels};
        name = "surround";
        speakers = std::move(named);
    }

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override {
        std::size_t samples = std::min(capacity / 2, values.size() - next);
        samples -= samples % format.channels;
        for (std::size_t index = 0; index < samples; ++index) {
            PutSample(data + 2 * index, std::int32_t{values[next + index]} * 65536, 2);
        }
        next += samples;
        return samples * 2;
    }

private:
    std::vector<std::int16_t> values;
    std::size_t next = 0;
};

std::vector<std::int16_t> ReadSteps16(AudioSource& source) {
    std::vector<std::uint8_t> bytes(4096);
    std::vector<std::int16_t> steps;
    while (const std::size_t got = source.Read(bytes.data(), bytes.size())) {
        for (std::size_t at = 0; at < got; at += 2) {
            steps.push_back(static_cast<std::int16_t>(GetSample(&bytes[at], 2) >> 16));
        }
    }
    return steps;
}

TEST(ConvertingSource, DownmixesByTheNamedSpeakersElseByTheStandardOrder) {
    // One frame: 1000 on the first channel, 2000 on the second, ... 6000 on the sixth.
    const std::vector<std::int16_t> frame = {1000, 2000, 3000, 4000, 5000, 6000};
    const PcmFormat stereo{48000, 16, 2};
    {
        // The standard order: L R C LFE Ls Rs.
        ConvertingSource source(std::make_unique<SurroundSource>(6, frame, SpeakerLayout{}), stereo,
                                {});
        EXPECT_EQ(source.DownmixedLayout(), "5.1");
        EXPECT_EQ(ReadSteps16(source),
                  (std::vector<std::int16_t>{
                      static_cast<std::int16_t>(std::lround(1000 + k * 3000 + k * 5000)),
                      static_cast<std::int16_t>(std::lround(2000 + k * 3000 + k * 6000))}));
    }
    {
        // The header's: C L R Ls Rs LFE.
        ConvertingSource source(
            std::make_unique<SurroundSource>(6, frame, SpeakerLayout{C, L, R, Ls, Rs, Lfe}), stereo,
            {});
        EXPECT_EQ(ReadSteps16(source),
                  (std::vector<std::int16_t>{
                      static_cast<std::int16_t>(std::lround(2000 + k * 1000 + k * 4000)),
                      static_cast<std::int16_t>(std::lround(3000 + k * 1000 + k * 5000))}));
    }
}

TEST(ConvertingSource, RefusesToGuessTheOrderOfNineUnnamedChannels) {
    EXPECT_THROW(ConvertingSource(std::make_unique<SurroundSource>(9, std::vector<std::int16_t>(9),
                                                                   SpeakerLayout{}),
                                  PcmFormat{48000, 16, 2}, {}),
                 ConversionError);
}

TEST(ConvertingSource, CountsWhatALoudDownmixClips) {
    // Full scale on L, C and Ls adds to 1 + 2 × 0.7071 on the left; the right stays
    // within (R silent, C alone is 0.7071).
    std::vector<std::int16_t> loud;
    for (int frame = 0; frame < 10; ++frame)
        loud.insert(loud.end(), {32767, 0, 32767, 0, 32767, 0});
    ConvertingSource source(std::make_unique<SurroundSource>(6, loud, SpeakerLayout{}),
                            PcmFormat{48000, 16, 2}, ConversionSettings{false, 1});
    const std::vector<std::int16_t> steps = ReadSteps16(source);
    ASSERT_EQ(steps.size(), 20u);
    EXPECT_EQ(steps[0], 32767);
    EXPECT_EQ(steps[1], static_cast<std::int16_t>(std::lround(k * 32767)));
    EXPECT_EQ(source.ClippedSamples(), 10u);
}

}  // namespace
}  // namespace PcmHost
