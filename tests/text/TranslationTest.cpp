// Durations as h:mm:ss.mmm, carried whole from the millisecond up, with the language's
// decimal mark; counts in each language's plural rule; English kept for machines.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include "core/Translation.h"

namespace PcmHost {
namespace {

TEST(FormatDurationTest, CarriesRoundedMillisecondsIntoSecondsMinutesAndHours) {
    StartTranslation({});
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00:00.000"},         {-1, "0:00:00.000"},           {2, "0:00:02.000"},
        {0.0004, "0:00:00.000"},    {0.0005, "0:00:00.001"},       {59.9996, "0:01:00.000"},
        {3599.9996, "1:00:00.000"}, {11184.811125, "3:06:24.811"}, {360000.25, "100:00:00.250"},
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

// French takes the singular for 0 as well, German and English only for 1; a count past
// gettext's range is many.
TEST(TrPluralTest, TakesTheLanguagesPluralRule) {
    const auto bytes = [](std::uint64_t count) {
        return TrPlural("{1} byte", "{1} bytes", count, {std::to_string(count)});
    };
    const std::string many = std::to_string(std::numeric_limits<std::uint64_t>::max());
    StartTranslation({"fr"});
    EXPECT_EQ(bytes(0), "0 octet");
    EXPECT_EQ(bytes(1), "1 octet");
    EXPECT_EQ(bytes(2), "2 octets");
    EXPECT_EQ(bytes(std::numeric_limits<std::uint64_t>::max()), many + " octets");
    StartTranslation({"de"});
    EXPECT_EQ(bytes(0), "0 Bytes");
    EXPECT_EQ(bytes(1), "1 Byte");
    StartTranslation({});
    EXPECT_EQ(bytes(0), "0 bytes");
    EXPECT_EQ(bytes(1), "1 byte");
}

// While an EnglishTexts lives, its thread alone gets the English texts and the point;
// the language comes back when it goes, a nested one included.
TEST(EnglishTextsTest, KeepsItsThreadsTextsEnglishWhileItLives) {
    StartTranslation({"de"});
    ASSERT_STREQ(Tr("standard input"), "Standardeingabe");
    {
        const EnglishTexts english;
        EXPECT_STREQ(Tr("standard input"), "standard input");
        EXPECT_EQ(TrFormat("cannot open {1}: {2}", {"a", "b"}), "cannot open a: b");
        EXPECT_EQ(TrPlural("{1} byte", "{1} bytes", 1, {"1"}), "1 byte");
        EXPECT_EQ(FormatDecimal(2.5, 1), "2.5");
        { const EnglishTexts nested; }
        EXPECT_STREQ(Tr("standard input"), "standard input");
        std::string other;
        std::thread([&other] { other = Tr("standard input"); }).join();
        EXPECT_EQ(other, "Standardeingabe");
    }
    EXPECT_STREQ(Tr("standard input"), "Standardeingabe");
    EXPECT_EQ(FormatDecimal(2.5, 1), "2,5");
    // The C library's words follow the messages locale; the JSON's stay English.
    EXPECT_EQ(EnglishSignalText(SIGINT), "Interrupt");
    StartTranslation({});
}

}  // namespace
}  // namespace PcmHost
