// The choice of the format to fit to, from option lists shaped like those a codec
// offers.
#include <gtest/gtest.h>

#include <string>

#include "encode/FormatFit.h"

namespace PcmHost {
namespace {

// These tests pin down how a target PCM format is chosen for an input from a codec's lists of
// channel counts, sample sizes and rates. The helper here builds such a list, with texts and
// numbers matching index by index, and the lists go to ChooseFit for one answer or to RankFits for
// an ordered set. NearestOffered is tested alone, as the rule for a single setting. A requested
// value takes the place of the offered ones for its setting, and a setting with neither leaves no
// format.
OfferedValues Values(std::vector<std::uint32_t> values) {
    OfferedValues offered;
    for (const std::uint32_t value : values) offered.texts.push_back(std::to_string(value));
    // Moved only after the loop has read it: the other order would build the texts from a
    // moved-from vector.
    offered.values = std::move(values);
    return offered;
}

TEST(NearestOffered, TakesTheClosestAndTheLargerOfTwoEquallyClose) {
    const std::vector<std::uint32_t> rates = {8000, 22050, 44100, 48000, 96000};
    EXPECT_EQ(NearestOffered(44100, rates), 44100u);
    EXPECT_EQ(NearestOffered(46050, rates), 48000u);  // equally close to 44100 and 48000
    // 1900 away from 44100 and 2000 from 48000, so just under the midpoint the lower rate wins.
    EXPECT_EQ(NearestOffered(46000, rates), 44100u);
    EXPECT_EQ(NearestOffered(192000, rates), 96000u);
    EXPECT_EQ(NearestOffered(1, rates), 8000u);
    EXPECT_EQ(NearestOffered(20, {16, 24}), 24u);
    // An empty list gives no value rather than 0, so callers can tell that nothing was offered.
    EXPECT_EQ(NearestOffered(44100, {}), std::nullopt);
}

// One row of the table. An empty `expected` means that no format can be chosen, and only then is
// `problem` compared.
struct FitCase {
    const char* name;
    PcmFormat input;
    OfferedFormats offered;
    RequestedFormat requested;
    std::optional<PcmFormat> expected;
    const char* problem;
};

std::ostream& operator<<(std::ostream& out, const FitCase& c) { return out << c.name; }

class FitChoiceTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitChoiceTable, PicksTheNearestOfferedOrTheRequestedValues) {
    const FitCase& c = GetParam();
    const FitChoice choice = ChooseFit(c.input, c.offered, c.requested);
    // An assertion that stops the test, because the lines below dereference both optionals.
    ASSERT_EQ(choice.format.has_value(), c.expected.has_value()) << choice.problem;
    if (c.expected) {
        EXPECT_EQ(choice.format->rate, c.expected->rate);
        EXPECT_EQ(choice.format->bits, c.expected->bits);
        EXPECT_EQ(choice.format->channels, c.expected->channels);
    } else {
        EXPECT_EQ(choice.problem, c.problem);
    }
}

const OfferedFormats kDiscLike{Values({2}), Values({16}), Values({48000})};
// 88200 is left out of the rates: such an input is 40200 from 48000 but 7800 from 96000, so it
// goes to 96000.
const OfferedFormats kEverything{Values({1, 2}), Values({8, 16, 20, 24, 32}),
                                 Values({8000, 11025, 22050, 32000, 44100, 48000, 96000})};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FitChoiceTable,
    ::testing::Values(
        FitCase{"CdMasterToDisc", {44100, 24, 2}, kDiscLike, {}, PcmFormat{48000, 16, 2}, ""},
        FitCase{"MonoToDiscBecomesStereo", {22050, 8, 1}, kDiscLike, {}, PcmFormat{48000, 16, 2}, ""},
        FitCase{"FittingInputStays", {44100, 24, 1}, kEverything, {}, PcmFormat{44100, 24, 1}, ""},
        FitCase{"OddRateToNearest", {88200, 32, 2}, kEverything, {}, PcmFormat{96000, 32, 2}, ""},
        // 20 bits is offered, but the host writes whole bytes per sample: nothing is left.
        FitCase{"TwentyBitsNotACandidate", {44100, 24, 2}, {Values({2}), Values({20}), Values({48000})},
                {}, std::nullopt, "the codec offers no sample size"},
        FitCase{"RequestedValuesWin", {44100, 24, 2}, kDiscLike, {44100, std::nullopt, 1},
                PcmFormat{44100, 16, 1}, ""},
        FitCase{"EmptyListsNeedRequests", {44100, 16, 2}, OfferedFormats{}, {std::nullopt, 16, 2},
                std::nullopt, "the codec offers no sample rate"},
        FitCase{"EmptyListsAllRequested", {44100, 24, 2}, OfferedFormats{}, {44100, 16, 2},
                PcmFormat{44100, 16, 2}, ""}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// Every combination, nearest first, the rate weighing most: a host that finds the
// first one refused tries the next.
TEST(RankFits, OrdersEveryOfferedLayoutNearestFirstWithTheRateFirst) {
    // Two channel counts, one size and two rates make 2 x 1 x 2 = 4 layouts.
    const OfferedFormats offered{Values({1, 2}), Values({16}), Values({48000, 96000})};
    const FitCandidates ranked = RankFits(PcmFormat{96000, 24, 1}, offered, {});
    ASSERT_EQ(ranked.layouts.size(), 4u);
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {
        {96000, 1}, {96000, 2}, {48000, 1}, {48000, 2}};
    for (std::size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(ranked.layouts[index].rate, expected[index].first) << index;
        EXPECT_EQ(ranked.layouts[index].bits, 16u) << index;
        EXPECT_EQ(ranked.layouts[index].channels, expected[index].second) << index;
    }
    // Fixing 16 bits and 2 channels leaves only the rate open, so two layouts remain, 96000 before
    // 48000.
    const FitCandidates requested =
        RankFits(PcmFormat{96000, 24, 1}, offered, {std::nullopt, 16, 2});
    ASSERT_EQ(requested.layouts.size(), 2u);
    EXPECT_EQ(requested.layouts[0].channels, 2u);
    EXPECT_EQ(requested.layouts[1].rate, 48000u);
}

TEST(DescribeOffered, ListsTheCodecTextsSettingBySetting) {
    // Only texts are filled in, no numbers, and the rates stay empty to show "(none)".
    OfferedFormats offered;
    offered.channels.texts = {"Mono", "Stereo"};
    offered.sizes.texts = {"16 bit"};
    EXPECT_EQ(DescribeOffered(offered),
              "channels Mono, Stereo; sample size 16 bit; sample rate (none)");
}

}  // namespace
}  // namespace PcmHost
