// The admission decision on its own: every target format's row against the rules a host
// relies on, each rate, size and channel change tried where the setting differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TargetFormats.h"

namespace Corvel {
namespace {

enum class Channels { Never, At16Bits, Always };

struct FormatRules {
    std::uint32_t format;
    std::vector<std::uint32_t> rates;  // empty: any
    std::vector<std::uint32_t> sizes;  // empty: any describable
    Channels channels;
};

const FormatRules kRules[] = {
    {0, {32000, 44100, 48000}, {16}, Channels::Never},
    {1, {44100}, {16}, Channels::Never},
    {2, {32000, 44100, 48000}, {16}, Channels::Never},
    {3, {44100}, {16}, Channels::Never},
    {4, {48000}, {16}, Channels::At16Bits},
    {8, {48000}, {16}, Channels::At16Bits},
    {9, {48000}, {16}, Channels::At16Bits},
    {26, {48000}, {16}, Channels::At16Bits},
    {27, {48000}, {16}, Channels::At16Bits},
    {5, {}, {}, Channels::Always},
    {30, {}, {}, Channels::Always},
};

bool Listed(const std::vector<std::uint32_t>& values, std::uint32_t value) {
    return values.empty() || std::find(values.begin(), values.end(), value) != values.end();
}

TEST(AdmissionTest, EveryFormatAdmitsWhatItsRulesAllowAndRefusesTheRest) {
    for (const FormatRules& rules : kRules) {
        SCOPED_TRACE(rules.format);
        const TargetFormatRow& row = TargetFormatRowFor(rules.format);
        // A setting that no incoming value below equals, so each one is checked.
        const AudioFormat current{2, 11025, 12};

        for (const std::uint32_t rate : {8000u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
            SCOPED_TRACE(rate);
            const Admission admission = Admit(row, current, {rate, 12, 2});
            EXPECT_EQ(admission.refusal == Refusal::SampleRate, !Listed(rules.rates, rate));
            EXPECT_EQ(admission.format.sampleRate,
                      Listed(rules.rates, rate) ? rate : current.sampleRate);
        }
        for (const std::uint32_t size : {8u, 16u, 20u, 24u, 32u}) {
            SCOPED_TRACE(size);
            const Admission admission = Admit(row, current, {11025, size, 2});
            EXPECT_EQ(admission.refusal == Refusal::SampleSize, !Listed(rules.sizes, size));
        }
        for (const std::uint32_t size : {16u, 24u}) {
            SCOPED_TRACE(size);
            // The size equals its setting and is not checked; the channel rule reads it.
            const Admission admission = Admit(row, {2, 11025, size}, {11025, size, 1});
            const bool admitted = rules.channels == Channels::Always ||
                                  (rules.channels == Channels::At16Bits && size == 16);
            EXPECT_EQ(admission.refusal == Refusal::Channels, !admitted);
            EXPECT_EQ(admission.format.channelCount, admitted ? 1u : 2u);
        }
    }
}

// A value equal to its setting is never checked, however the format rules; a refused
// rate keeps the rest of the settings, a refused size keeps the rate adopted before it.
TEST(AdmissionTest, OnlyChangedValuesAreCheckedAndARefusalStopsTheDecision) {
    const TargetFormatRow& vcd = TargetFormatRowFor(TargetFormat::kVCD);
    Admission kept = Admit(vcd, {1, 96000, 24}, {96000, 24, 1});
    EXPECT_EQ(kept.refusal, Refusal::None);

    Admission rate = Admit(vcd, {2, 44100, 16}, {48000, 24, 1});
    EXPECT_EQ(rate.refusal, Refusal::SampleRate);
    EXPECT_EQ(rate.format.sampleSize, 16u);
    EXPECT_EQ(rate.format.channelCount, 2u);

    Admission size = Admit(vcd, {2, 48000, 16}, {44100, 24, 1});
    EXPECT_EQ(size.refusal, Refusal::SampleSize);
    EXPECT_EQ(size.format.sampleRate, 44100u);
    EXPECT_EQ(size.format.channelCount, 2u);
    EXPECT_STREQ(size.formatNameKey, vcd.nameKey);
}

// What no file can describe is refused for every format, equal to the setting or not.
TEST(AdmissionTest, RatesAndSizesNoHeaderDescribesAreRefusedEverywhere) {
    for (const std::uint32_t format : {0u, 4u, 5u}) {
        SCOPED_TRACE(format);
        const TargetFormatRow& row = TargetFormatRowFor(format);
        EXPECT_EQ(Admit(row, {2, 0, 16}, {0, 16, 2}).refusal, Refusal::SampleRate);
        EXPECT_EQ(Admit(row, {2, 0x80000000u, 16}, {0x80000000u, 16, 2}).refusal,
                  Refusal::SampleRate);
        EXPECT_EQ(Admit(row, {2, 48000, 4}, {48000, 4, 2}).refusal, Refusal::SampleSize);
        EXPECT_EQ(Admit(row, {2, 48000, 40}, {48000, 40, 2}).refusal, Refusal::SampleSize);
    }
}

}  // namespace
}  // namespace Corvel
