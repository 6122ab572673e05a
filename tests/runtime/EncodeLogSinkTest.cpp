// The encode-log sink: what it records, its nesting level and the printed form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

class EncodeLogSinkTest : public ::testing::Test {
protected:
    VPtr<EncodeLogSink> sink = MakeObject<EncodeLogSink>();
};

TEST_F(EncodeLogSinkTest, RecordsCopiesWithSeverityPrefixAndIndent) {
    UTF16String text = ToUTF16("Sample Rate: 48000 Hz");
    UTF16String prefix = ToUTF16("Error: ");
    ASSERT_EQ(sink->LogText(text.c_str(), kLogSeverityError, prefix.c_str()), kVResultOK);
    ASSERT_EQ(sink->SetIndent(2), kVResultOK);
    ASSERT_EQ(sink->LogText(text.c_str(), kLogSeverityProperties, nullptr), kVResultOK);
    // The caller may reuse its buffers at once.
    text.assign(text.size(), 'x');
    prefix.assign(prefix.size(), 'x');

    const auto lines = sink->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].severity, kLogSeverityError);
    EXPECT_EQ(lines[0].indent, 0u);
    EXPECT_TRUE(lines[0].hasPrefix);
    EXPECT_EQ(ToUTF8(lines[0].prefix), "Error: ");
    EXPECT_EQ(ToUTF8(lines[0].text), "Sample Rate: 48000 Hz");
    EXPECT_EQ(lines[1].severity, kLogSeverityProperties);
    EXPECT_EQ(lines[1].indent, 2u);
    EXPECT_FALSE(lines[1].hasPrefix);
}

TEST_F(EncodeLogSinkTest, RefusesNullPointers) {
    EXPECT_EQ(sink->LogText(nullptr, kLogSeverityEvent, nullptr), kVResultNullPointer);
    EXPECT_TRUE(sink->Lines().empty());
    EXPECT_EQ(sink->GetIndent(nullptr), kVResultNullPointer);

    std::uint32_t level = 99;
    ASSERT_EQ(sink->GetIndent(&level), kVResultOK);
    EXPECT_EQ(level, 0u);
    sink->SetIndent(3);
    ASSERT_EQ(sink->GetIndent(&level), kVResultOK);
    EXPECT_EQ(level, 3u);
}

TEST(EncodeLogSinkFormatTest, IndentsTwoBlanksPerLevelBeforePrefixAndText) {
    struct Case {
        std::uint32_t indent;
        bool hasPrefix;
        const char* prefix;
        const char* text;
        const char* formatted;
    };
    const Case cases[] = {
        {0, false, "", "Audio Properties:", "Audio Properties:"},
        {1, false, "", "Sample Size: 16 bits", "  Sample Size: 16 bits"},
        {2, true, "Error: ", "Invalid", "    Error: Invalid"},
        {0, true, "", "Empty prefix", "Empty prefix"},
        {1, false, "", "Fr\xC3\xA9quence", "  Fr\xC3\xA9quence"},
    };
    for (const Case& c : cases) {
        const EncodeLogSink::Line line{kLogSeverityEvent, c.indent, c.hasPrefix, ToUTF16(c.prefix),
                                       ToUTF16(c.text)};
        EXPECT_EQ(EncodeLogSink::Format(line), c.formatted) << c.text;
    }
    const EncodeLogSink::Line runaway{kLogSeverityEvent, 0xFFFFFFFF, false, {}, ToUTF16("x")};
    EXPECT_LT(EncodeLogSink::Format(runaway).size(), 1000u);
}

TEST_F(EncodeLogSinkTest, PrinterSeesEveryLineEvenWhenNotRecording) {
    std::vector<std::string> printed;
    std::size_t recordedWhenPrinted = 0;
    sink->SetPrinter([&](const EncodeLogSink::Line& line) {
        printed.push_back(EncodeLogSink::Format(line));
        recordedWhenPrinted = sink->Lines().size();  // would deadlock under the lock
    });
    sink->LogText(ToUTF16("first").c_str(), kLogSeverityEvent, nullptr);
    sink->SetRecording(false);
    sink->SetIndent(1);
    sink->LogText(ToUTF16("second").c_str(), kLogSeverityProgress, nullptr);

    EXPECT_EQ(printed, (std::vector<std::string>{"first", "  second"}));
    EXPECT_EQ(recordedWhenPrinted, 1u);
    EXPECT_EQ(sink->Lines().size(), 1u);
    sink->Clear();
    EXPECT_TRUE(sink->Lines().empty());
}

// A printer that logs a line of its own while it prints one: both lines arrive whole,
// the outer one unchanged by the inner.
TEST_F(EncodeLogSinkTest, APrinterThatLogsSeesBothLinesWhole) {
    std::vector<std::string> printed;
    sink->SetRecording(false);
    sink->SetPrinter([&](const EncodeLogSink::Line& line) {
        const std::string before = EncodeLogSink::Format(line);
        if (before == "outer line") {
            sink->LogText(ToUTF16("inner line, longer than the outer").c_str(), kLogSeverityEvent,
                          nullptr);
        }
        EXPECT_EQ(EncodeLogSink::Format(line), before);
        printed.push_back(before);
    });
    sink->LogText(ToUTF16("outer line").c_str(), kLogSeverityEvent, nullptr);
    sink->LogText(ToUTF16("next").c_str(), kLogSeverityEvent, nullptr);
    EXPECT_EQ(printed, (std::vector<std::string>{"inner line, longer than the outer", "outer line",
                                                 "next"}));
}

}  // namespace
}  // namespace Corvel::Runtime
