// The three log functions, called directly against the reference host's objects.
#include <string_view>

#include "EncodingFixture.h"
#include "LocalizationKeys.h"
#include "codec/EncodeLog.h"

namespace Corvel::Testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Calls go straight to the log functions, yet the inherited setup still attaches a codec to the
// same sink. It clears the records afterwards, so each test starts with an empty log.
class EncodeLogTest : public EncodingTest {
protected:
    Runtime::EncodeLogSink& Sink() { return *plugin.host.logSink; }
    IVStringService* Strings() { return plugin.host.stringService; }
};

TEST_F(EncodeLogTest, AudioPropertiesBlockIsIndentedAndLeavesTheLevelAsFound) {
    struct Case {
        std::uint32_t size, rate, channels;
        const char* channelText;
        const char* bitrate;
    };
    // The bitrate is size times rate times channels, divided by 1000: 16 * 48000 * 2 = 1536000
    // gives 1536. The six-channel row gives 4608, so the real count enters the product even though
    // the text says stereo.
    const Case cases[] = {
        {16, 48000, 2, "Stereo", "1536"},
        {16, 44100, 2, "Stereo", "1411"},  // 1411.2 rounded down, kilo = 1000
        {24, 96000, 1, "Mono", "2304"},
        {16, 48000, 6, "Stereo", "4608"},  // any count but 1 reads as stereo
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitrate);
        Sink().Clear();
        // Starting from a level other than zero tells a level that is put back from one that is
        // merely reset.
        Sink().SetIndent(3);
        LogAudioProperties(&Sink(), Strings(), c.size, c.rate, c.channels);

        std::uint32_t level = 0;
        Sink().GetIndent(&level);
        EXPECT_EQ(level, 3u);
        // Each level is two spaces wide: level 3 puts the heading at 6, and the entries sit one
        // level deeper at 8.
        const std::string outer(6, ' ');
        const std::string inner(8, ' ');
        EXPECT_THAT(LogLines(),
                    ElementsAre("128 " + outer + "Audio Properties:",
                                "128 " + inner + "Sample Size: " + std::to_string(c.size) + " bits",
                                "128 " + inner + "Sample Rate: " + std::to_string(c.rate) + " Hz",
                                "128 " + inner + "Channel: " + c.channelText,
                                "128 " + inner + "Bitrate: " + c.bitrate + " Kbps"));
    }
}

TEST_F(EncodeLogTest, OnlyErrorsAndWarningsCarryTheirPrefix) {
    struct Case {
        std::uint32_t severity;
        const UTF16Char* prefix;
    };
    const Case cases[] = {{16, CurrentLogPrefix(LogPrefix::Error)},
                          {8, CurrentLogPrefix(LogPrefix::Warning)},
                          {4, nullptr},
                          {128, nullptr},
                          {512, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.severity);
        Sink().Clear();
        LogMessage(&Sink(), Strings(), Keys::kLogAudioCodec, c.severity, nullptr);
        const auto lines = Sink().Lines();
        // A fatal check, because the lines below index the first entry.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, c.severity);
        EXPECT_EQ(U8(lines[0].text.c_str()), "Audio Codec: PCM Audio");
        // Presence is compared apart from the text, so a line with an empty prefix would not pass
        // for a line without one.
        ASSERT_EQ(lines[0].hasPrefix, c.prefix != nullptr);
        if (c.prefix) {
            EXPECT_EQ(lines[0].prefix, UTF16String(c.prefix));
        }
    }
    EXPECT_EQ(U8(CurrentLogPrefix(LogPrefix::Error)), "Error: ");
    EXPECT_EQ(U8(CurrentLogPrefix(LogPrefix::Warning)), "Warning: ");
}

TEST_F(EncodeLogTest, PlaceholdersTakeTheArgumentsInOrder) {
    const UTF16String name = U16("MPEG2-DVD");
    LogMessage(&Sink(), Strings(), Keys::kErrorInvalidSampleRate, 4, "uw", 44100u, name.c_str());
    const UTF16String time = U16("12:00");
    // The message text itself begins with a space, which is why two spaces follow 512 in the
    // expected line.
    LogMessage(&Sink(), Strings(), Keys::kLogBytesWritten, 512, "wu", time.c_str(), 4096u);
    EXPECT_THAT(LogLines(),
                ElementsAre("4 Invalid Audio sample rate(44100) for the format MPEG2-DVD.",
                            "512  12:00 : 4096 bytes audio sample encoded."));
}

// The typed front derives the letters from the arguments: text as a string or as a
// pointer, numbers as std::uint32_t, and no letters at all for a line without any.
static_assert(LogArgumentTypes<>() == nullptr);
// The view makes this a comparison of characters; comparing the bare pointer with a literal would
// compare addresses.
static_assert(std::string_view(LogArgumentTypes<std::uint32_t, UTF16String>()) == "uw");
static_assert(std::string_view(LogArgumentTypes<const UTF16Char*, std::uint32_t>()) == "wu");

TEST_F(EncodeLogTest, TypedLinesFillThePlaceholdersFromTheirArguments) {
    const UTF16String name = U16("MPEG2-DVD");
    // The braces fix the argument's type at std::uint32_t, since the letters are derived from
    // types. The name goes in as a string here and the time below as a pointer, which covers both
    // forms of text.
    LogLine(&Sink(), Strings(), Keys::kErrorInvalidSampleRate, 4, std::uint32_t{44100}, name);
    const UTF16String time = U16("12:00");
    LogLine(&Sink(), Strings(), Keys::kLogBytesWritten, 512, time.c_str(), std::uint32_t{4096});
    LogLine(&Sink(), Strings(), Keys::kLogAudioCodec, 4);
    // Given a sink, the error front also writes a line, at severity 16 and with the error prefix.
    ReportErrorLine(plugin.host.servicesManager.Get(), &Sink(), Strings(), 0x40030001,
                    Keys::kErrorInvalidSampleSize, std::uint32_t{24}, name);
    EXPECT_THAT(
        LogLines(),
        ElementsAre("4 Invalid Audio sample rate(44100) for the format MPEG2-DVD.",
                    "512  12:00 : 4096 bytes audio sample encoded.", "4 Audio Codec: PCM Audio",
                    "16 Error: Invalid Audio sample size(24) for the format MPEG2-DVD."));
}

// Lines are built in a buffer of their own size, whichever side of the short-line
// capacity they fall (the text around the name is 50 units).
TEST_F(EncodeLogTest, LinesOfAnyLengthArriveWhole) {
    // With the rate filled in, the fixed text is 49 characters and a terminator. Names of 205, 206
    // and 207 therefore need 255, 256 and 257 units, one step apart around the boundary; 0 tries
    // an empty argument and 4000 a line far past it.
    for (const std::size_t nameLength : {0u, 205u, 206u, 207u, 4000u}) {
        SCOPED_TRACE(nameLength);
        Sink().Clear();
        std::string name;
        // The letters cycle, so a piece that is cut out or moved changes the text, which a run of
        // one letter could hide.
        for (std::size_t i = 0; i < nameLength; ++i) name += static_cast<char>('a' + i % 26);
        const UTF16String wide = U16(name.c_str());
        LogMessage(&Sink(), Strings(), Keys::kErrorInvalidSampleRate, 4, "uw", 48000u,
                   wide.c_str());
        EXPECT_THAT(LogLines(),
                    ElementsAre("4 Invalid Audio sample rate(48000) for the format " + name + "."));
    }
}

TEST_F(EncodeLogTest, ReportErrorReachesTheErrorServiceEvenWithoutASink) {
    auto& manager = *plugin.host.servicesManager;
    // The counters are compared as differences, so uses of the service before this point do not
    // matter.
    const std::uint32_t acquiredBefore = manager.AcquireCount(kErrorServiceName);
    const std::uint32_t releasedBefore = manager.ReleaseCount(kErrorServiceName);
    const VResult code = ReportError(plugin.host.servicesManager.Get(), nullptr, Strings(),
                                     0xC00B0002, Keys::kLogEncodingError, "u", 77u);
    EXPECT_EQ(code, 0xC00B0002u);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 0xC00B0002u);
    EXPECT_EQ(reports[0].severity, 2u);
    EXPECT_EQ(reports[0].source, "PCM Audio Codec");
    EXPECT_EQ(reports[0].message, "Audio encoding error after 77 bytes.");
    // The host's own sink stays empty too: a null sink means no line, not a fallback to another
    // sink.
    EXPECT_THAT(LogLines(), IsEmpty());
    // Acquired for the report and given back by name right after it.
    EXPECT_EQ(manager.AcquireCount(kErrorServiceName), acquiredBefore + 1);
    EXPECT_EQ(manager.ReleaseCount(kErrorServiceName), releasedBefore + 1);
}

TEST_F(EncodeLogTest, ReportErrorWithoutServicesManagerDoesNothing) {
    // The caller still gets its own code back, so it can return the result directly. A valid sink
    // is passed to show that the missing manager suppresses the line as well as the report.
    const VResult code =
        ReportError(nullptr, &Sink(), Strings(), 0x40030001, Keys::kErrorFileNotSpecified, nullptr);
    EXPECT_EQ(code, 0x40030001u);
    EXPECT_THAT(LogLines(), IsEmpty());
    EXPECT_THAT(Reports(), IsEmpty());
}

TEST_F(EncodeLogTest, MissingSinkOrStringsDropTheLineSilently) {
    LogMessage(nullptr, Strings(), Keys::kLogAudioCodec, 4, nullptr);
    // Each call leaves out one thing and keeps the others valid, so each missing argument is tried
    // alone.
    LogMessage(&Sink(), nullptr, Keys::kLogAudioCodec, 4, nullptr);
    LogMessage(&Sink(), Strings(), nullptr, 4, nullptr);
    // Without strings the whole block goes, including the lines that would carry only numbers.
    LogAudioProperties(&Sink(), nullptr, 16, 48000, 2);
    EXPECT_THAT(LogLines(), IsEmpty());
}

}  // namespace
}  // namespace Corvel::Testing
