// Durations as h:mm:ss.mmm, carried whole from the millisecond up, with the language's
// decimal mark.
#include <gtest/gtest.h>

#include <string>

#include "core/Translation.h"

namespace PcmHost {
namespace {

TEST(FormatDurationTest, CarriesRoundedMillisecondsIntoSecondsMinutesAndHours) {
    StartTranslation({});
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00:00.000"},           {-1, "0:00:00.000"},          {2, "0:00:02.000"},
        {0.0004, "0:00:00.000"},      {0.0005, "0:00:00.001"},      {59.9996, "0:01:00.000"},
        {3599.9996, "1:00:00.000"},   {11184.811125, "3:06:24.811"}, {360000.25, "100:00:00.250"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(FormatDurationTest, TakesTheDecimalMarkOfTheLanguage) {
    StartTranslation({"de"});
    EXPECT_EQ(FormatDuration(11184.811125), "3:06:24,811");
    EXPECT_EQ(FormatDecimal(2.5, 1), "2,5");
    StartTranslation({"fr"});
    EXPECT_EQ(FormatDuration(2), "0:00:02,000");
    StartTranslation({});
    EXPECT_EQ(FormatDuration(2), "0:00:02.000");
}

}  // namespace
}  // namespace PcmHost
