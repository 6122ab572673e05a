// Starting a session: the output-path check, validation against the target format,
// the log as the host sees it, and opening the file.
#include <stdexcept>

#include "EncodingFixture.h"

namespace Corvel::Testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

constexpr const char kNoFileName[] =
    "16 Error: Codec operation cannot proceed without the filename.";

// The lines of a session log before the file is opened, for the defaults' stereo.
std::vector<std::string> SessionHeaderLines(std::uint32_t size, std::uint32_t rate,
                                            const std::string& channel, std::uint32_t kbps) {
    return {"4 Audio Format: PCM",
            "4 Audio Codec: PCM Audio",
            "128 Audio Properties:",
            "128   Sample Size: " + std::to_string(size) + " bits",
            "128   Sample Rate: " + std::to_string(rate) + " Hz",
            "128   Channel: " + channel,
            "128   Bitrate: " + std::to_string(kbps) + " Kbps"};
}

class StartEncodingTest : public EncodingTest {
protected:
    void ExpectOneReport(VResult code, const std::string& message) {
        const auto reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, code);
        EXPECT_EQ(reports[0].severity, 2u);
        EXPECT_EQ(reports[0].source, "PCM Audio Codec");
        EXPECT_EQ(reports[0].message, message);
    }

    bool FolderIsEmpty() const { return fs::is_empty(folder); }
};

TEST_F(StartEncodingTest, SuccessfulSessionLogsInOrder) {
    const fs::path path = SetPath("take1");
    DeclareInput(48000, 2, 16);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    EXPECT_TRUE(CodecTestAccess::SessionOpen(Codec()));
    EXPECT_EQ(Encode(Pattern(4096)), kVResultOK);
    EXPECT_EQ(Encode(Pattern(100)), kVResultOK);
    ASSERT_EQ(codec->EndEncoding(), kVResultOK);

    auto expected = SessionHeaderLines(16, 48000, "Stereo", 1536);
    std::vector<::testing::Matcher<std::string>> matchers(expected.begin(), expected.end());
    matchers.push_back(::testing::Eq("4 Audio encoder successfully initialized."));
    matchers.push_back(StartsAtLine());
    matchers.push_back(ProgressLine(4096));
    matchers.push_back(ProgressLine(4196));
    matchers.push_back(EndsAtLine());
    EXPECT_THAT(LogLines(), ::testing::ElementsAreArray(matchers));
    EXPECT_THAT(Reports(), IsEmpty());
    EXPECT_EQ(fs::file_size(path), 44u + 4196u);
}

TEST_F(StartEncodingTest, RefusedRateWritesOnlyItsErrorLine) {
    SetPath("take1");
    DeclareInput(44100, 2, 16);
    EXPECT_EQ(codec->StartEncoding(), kVResultFormatNotAllowed);

    const std::string message = "Invalid Audio sample rate(44100) for the format MPEG2-DVD.";
    EXPECT_THAT(LogLines(), ElementsAre("16 Error: " + message));
    ExpectOneReport(kVResultFormatNotAllowed, message);
    EXPECT_EQ(CodecTestAccess::SampleRate(Codec()), 48000u);
    EXPECT_FALSE(CodecTestAccess::SessionOpen(Codec()));
    EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(StartEncodingTest, RefusedSizeKeepsTheRateAdoptedBeforeIt) {
    UseFormat(0);  // MPEG1: 32000 is allowed, 24 bits are not
    SetPath("take1");
    DeclareInput(32000, 2, 24);
    EXPECT_EQ(codec->StartEncoding(), kVResultFormatNotAllowed);

    const std::string message = "Invalid Audio sample size(24) for the format MPEG1.";
    EXPECT_THAT(LogLines(), ElementsAre("16 Error: " + message));
    ExpectOneReport(kVResultFormatNotAllowed, message);
    EXPECT_EQ(CodecTestAccess::SampleRate(Codec()), 32000u);
    EXPECT_EQ(CodecTestAccess::SampleSize(Codec()), 16u);
    EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(StartEncodingTest, RefusedChannelCountStillLogsTheSessionSettings) {
    UseFormat(1);  // VCD: no channel change at all
    SetPath("take1");
    DeclareInput(44100, 1, 16);
    EXPECT_EQ(codec->StartEncoding(), kVResultFormatNotAllowed);

    const std::string message = "Invalid Audio channel(1) for the format MPEG1-VCD.";
    std::vector<std::string> expected = {"16 Error: " + message};
    for (const auto& line : SessionHeaderLines(16, 44100, "Stereo", 1411)) expected.push_back(line);
    expected.push_back("4 Could not create audio encoder.");
    EXPECT_EQ(LogLines(), expected);
    ExpectOneReport(kVResultFormatNotAllowed, message);
    EXPECT_EQ(CodecTestAccess::SampleRate(Codec()), 44100u);
    EXPECT_EQ(CodecTestAccess::ChannelCount(Codec()), 2u);
    EXPECT_EQ(CodecTestAccess::BytesWritten(Codec()), 0u);
    EXPECT_FALSE(CodecTestAccess::SessionOpen(Codec()));
    EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(StartEncodingTest, UnopenableFileNamesThePathAndFails) {
    const fs::path path = SetPath("missing-folder/take1");
    DeclareInput(48000, 2, 16);
    EXPECT_EQ(codec->StartEncoding(), kVResultCannotCreateFile);

    const std::string message = "Cannot open \"" + path.string() +
                                "\" file for writing. Please check the output filename and file "
                                "permissions (if it already exists) and then try again.";
    std::vector<std::string> expected = SessionHeaderLines(16, 48000, "Stereo", 1536);
    expected.push_back("16 Error: " + message);
    expected.push_back("4 Could not create audio encoder.");
    EXPECT_EQ(LogLines(), expected);
    ExpectOneReport(kVResultCannotCreateFile, message);
    EXPECT_FALSE(CodecTestAccess::SessionOpen(Codec()));
    EXPECT_EQ(CodecTestAccess::BytesWritten(Codec()), 0u);
}

TEST_F(StartEncodingTest, ExceptionWhileOpeningTheFileFailsWithTheSessionLog) {
    // The host's log throws on the cannot-open line, inside the file set-up.
    plugin.host.logSink->SetPrinter([](const Runtime::EncodeLogSink::Line& line) {
        if (line.severity == kLogSeverityError) throw std::runtime_error("log sink failed");
    });
    const fs::path path = SetPath("missing-folder/take1");
    DeclareInput(48000, 2, 16);
    EXPECT_EQ(codec->StartEncoding(), kVResultFileSetupFailed);
    plugin.host.logSink->SetPrinter(nullptr);

    std::vector<std::string> expected = SessionHeaderLines(16, 48000, "Stereo", 1536);
    expected.push_back("16 Error: Cannot open \"" + path.string() +
                       "\" file for writing. Please check the output filename and file "
                       "permissions (if it already exists) and then try again.");
    expected.push_back("4 Could not create audio encoder.");
    EXPECT_EQ(LogLines(), expected);
    EXPECT_FALSE(CodecTestAccess::SessionOpen(Codec()));
    EXPECT_EQ(CodecTestAccess::BytesWritten(Codec()), 0u);
}

TEST_F(StartEncodingTest, WithoutAnyPathNothingStarts) {
    DeclareInput(48000, 2, 16);
    EXPECT_EQ(codec->StartEncoding(), kVResultNotSupported);
    EXPECT_THAT(LogLines(), ElementsAre(kNoFileName));
    ExpectOneReport(kVResultNotSupported, "Codec operation cannot proceed without the filename.");
}

TEST_F(StartEncodingTest, WithoutTheOutputPathFlagBothPathsAreNeeded) {
    DeclareInput(48000, 2, 16);
    SetPath("take1");
    CodecTestAccess::SetFlags(Codec(), kCodecInitialFlags & ~kCodecFlagOutputPath);
    EXPECT_EQ(codec->StartEncoding(), kVResultNotSupported);
    EXPECT_THAT(LogLines(), ElementsAre(kNoFileName));

    CodecTestAccess::SetFlags(Codec(), kCodecInitialFlags);
    const fs::path preferred = folder / "take1.mpa";
    ASSERT_EQ(Facade()->SetOutputPathOverride(U16(preferred.string().c_str()).c_str()), kVResultOK);
    CodecTestAccess::SetFlags(Codec(), kCodecInitialFlags & ~kCodecFlagOutputPath);
    EXPECT_EQ(codec->StartEncoding(), kVResultOK);
    EXPECT_EQ(codec->EndEncoding(), kVResultOK);
    EXPECT_TRUE(fs::exists(preferred));
}

TEST_F(StartEncodingTest, OverrideIsTheFileOpened) {
    const fs::path wav = SetPath("take1");
    const fs::path preferred = folder / "take1.mpa";
    ASSERT_EQ(Facade()->SetOutputPathOverride(U16(preferred.string().c_str()).c_str()), kVResultOK);
    DeclareInput(48000, 2, 16);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    ASSERT_EQ(codec->EndEncoding(), kVResultOK);
    EXPECT_EQ(fs::file_size(preferred), 44u);
    EXPECT_FALSE(fs::exists(wav));
}

TEST_F(StartEncodingTest, ValidationFollowsTheTargetFormat) {
    struct Case {
        const char* what;
        std::uint32_t format;
        std::uint32_t settingSize;  // sampleSize before the start
        std::int32_t rate;
        std::uint32_t channels;
        std::int32_t size;
        VResult result;
        std::uint32_t rateAfter, sizeAfter, channelsAfter;
        std::uint32_t settingRate = 48000;  // sampleRate before the start
    };
    const Case cases[] = {
        {"MPEG1 accepts 32 kHz", 0, 16, 32000, 2, 16, 0, 32000, 16, 2},
        {"MPEG2 refuses 22.05 kHz", 2, 16, 22050, 2, 16, kVResultFormatNotAllowed, 48000, 16, 2},
        {"MPEG2 accepts 48 kHz once at 44.1 kHz", 2, 16, 48000, 2, 16, 0, 48000, 16, 2, 44100},
        {"VCD keeps an equal 48 kHz", 1, 16, 48000, 2, 16, 0, 48000, 16, 2},
        {"VCD accepts 44.1 kHz", 1, 16, 44100, 2, 16, 0, 44100, 16, 2},
        {"VCD refuses 32 kHz", 1, 16, 32000, 2, 16, kVResultFormatNotAllowed, 48000, 16, 2},
        {"VCD refuses 48 kHz once at 44.1 kHz", 1, 16, 48000, 2, 16, kVResultFormatNotAllowed,
         44100, 16, 2, 44100},
        {"VCD refuses 24 bits", 1, 16, 44100, 2, 24, kVResultFormatNotAllowed, 44100, 16, 2},
        {"VCD never changes channels", 1, 16, 48000, 1, 16, kVResultFormatNotAllowed, 48000, 16, 2},
        {"SVCD keeps an equal 48 kHz", 3, 16, 48000, 2, 16, 0, 48000, 16, 2},
        {"SVCD accepts 44.1 kHz", 3, 16, 44100, 2, 16, 0, 44100, 16, 2},
        {"SVCD refuses 32 kHz", 3, 16, 32000, 2, 16, kVResultFormatNotAllowed, 48000, 16, 2},
        {"SVCD refuses 48 kHz once at 44.1 kHz", 3, 16, 48000, 2, 16, kVResultFormatNotAllowed,
         44100, 16, 2, 44100},
        {"SVCD refuses 20 bits", 3, 16, 44100, 2, 20, kVResultFormatNotAllowed, 44100, 16, 2},
        {"SVCD never changes channels", 3, 16, 48000, 1, 16, kVResultFormatNotAllowed, 48000, 16,
         2},
        {"MPEG2 never changes channels", 2, 16, 48000, 1, 16, kVResultFormatNotAllowed, 48000, 16,
         2},
        {"DVD allows mono at 16 bits", 4, 16, 48000, 1, 16, 0, 48000, 16, 1},
        {"DVD refuses 24 bits", 4, 16, 48000, 2, 24, kVResultFormatNotAllowed, 48000, 16, 2},
        {"DVD keeps an equal 24 bits but refuses mono with it", 4, 24, 48000, 1, 24,
         kVResultFormatNotAllowed, 48000, 24, 2},
        {"H.264 Blu-ray allows mono", 8, 16, 48000, 1, 16, 0, 48000, 16, 1},
        {"H.264 Blu-ray alternate refuses 44.1 kHz", 9, 16, 44100, 2, 16, kVResultFormatNotAllowed,
         48000, 16, 2},
        {"MPEG2 Blu-ray allows mono", 26, 16, 48000, 1, 16, 0, 48000, 16, 1},
        {"MPEG2 Blu-ray alternate refuses 20 bits", 27, 16, 48000, 2, 20, kVResultFormatNotAllowed,
         48000, 16, 2},
        {"a format without rules adopts everything", 5, 16, 96000, 1, 24, 0, 96000, 24, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttachCodec();
        UseFormat(c.format);
        CodecTestAccess::SetSampleSize(Codec(), c.settingSize);
        CodecTestAccess::SetSampleRate(Codec(), c.settingRate);
        SetPath("take1");
        DeclareInput(c.rate, c.channels, c.size);
        EXPECT_EQ(codec->StartEncoding(), c.result);
        EXPECT_EQ(CodecTestAccess::SampleRate(Codec()), c.rateAfter);
        EXPECT_EQ(CodecTestAccess::SampleSize(Codec()), c.sizeAfter);
        EXPECT_EQ(CodecTestAccess::ChannelCount(Codec()), c.channelsAfter);
        EXPECT_EQ(CodecTestAccess::SessionOpen(Codec()), c.result == kVResultOK);
        EXPECT_EQ(Reports().size(), c.result == kVResultOK ? 0u : 1u);
        codec->EndEncoding();
    }
}

TEST_F(StartEncodingTest, EqualValuesAreNeverChecked) {
    // 44.1 kHz is not a DVD rate, but a setting that already holds it is kept.
    CodecTestAccess::SetSampleRate(Codec(), 44100);
    SetPath("take1");
    DeclareInput(44100, 2, 16);
    EXPECT_EQ(codec->StartEncoding(), kVResultOK);
    EXPECT_EQ(codec->EndEncoding(), kVResultOK);
}

TEST_F(StartEncodingTest, SampleSizesBelowOneByteAreRefusedForEveryFormat) {
    struct Case {
        std::uint32_t format;
        std::int32_t size;
        std::uint32_t settingSize;
        const char* formatName;
    };
    const Case cases[] = {
        {5, 7, 16, "MPEG2"},                          // no rules: would otherwise be adopted
        {5, 0, 16, "MPEG2"},     {5, 4, 4, "MPEG2"},  // refused although it equals the setting
        {4, 7, 16, "MPEG2-DVD"}, {0, 1, 1, "MPEG1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        AttachCodec();
        UseFormat(c.format);
        CodecTestAccess::SetSampleSize(Codec(), c.settingSize);
        SetPath("take1");
        DeclareInput(48000, 2, c.size);
        EXPECT_EQ(codec->StartEncoding(), kVResultFormatNotAllowed);
        const std::string message = "Invalid Audio sample size(" + std::to_string(c.size) +
                                    ") for the format " + c.formatName + ".";
        EXPECT_THAT(LogLines(), ElementsAre("16 Error: " + message));
        ExpectOneReport(kVResultFormatNotAllowed, message);
        EXPECT_TRUE(FolderIsEmpty());
    }
}

TEST_F(StartEncodingTest, LocalisedCatalogueChangesTheTexts) {
    std::string error;
    ASSERT_TRUE(plugin.host.stringService->LoadCatalogue(
        "$$$/ORX/PostEncodeCmd/LOG/Error=Fehler: \n"
        "$$$/ORX/Writer/MPEG/MPEG_INVALID_SAMPLE_RATE=Ungültige Abtastrate ^1 für ^2.\n"
        "$$$/ORX/Writer/MPEG/MPEG_VideoFormat_DVD=DVD-Video\n"
        "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Codec_Mode_Mono=Einkanal\n"
        "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Codec_Channel=Kanäle: ^1\n",
        &error))
        << error;
    AttachCodec();  // the prefixes are loaded when a codec is initialised
    SetPath("take1");
    DeclareInput(44100, 2, 16);
    EXPECT_EQ(codec->StartEncoding(), kVResultFormatNotAllowed);
    EXPECT_THAT(LogLines(), ElementsAre("16 Fehler: Ungültige Abtastrate 44100 für DVD-Video."));
    ExpectOneReport(kVResultFormatNotAllowed, "Ungültige Abtastrate 44100 für DVD-Video.");

    ClearRecords();
    DeclareInput(48000, 1, 16);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    EXPECT_THAT(LogLines(), ::testing::Contains("128   Kanäle: Einkanal"));
    codec->EndEncoding();
}

TEST_F(StartEncodingTest, StartingAgainFinishesTheOpenSessionWithItsOwnSettings) {
    UseFormat(5);
    const fs::path first = SetPath("first");
    DeclareInput(48000, 2, 16);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    const Bytes firstSamples = Pattern(400);
    ASSERT_EQ(Encode(firstSamples), kVResultOK);

    const fs::path second = SetPath("second");
    DeclareInput(8000, 1, 8);
    ClearRecords();
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    // The earlier session ends once the new file is open: its end line follows the new
    // session's properties and precedes the new encoder's line.
    const auto lines = LogLines();
    const auto ended = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return ::testing::Matches(EndsAtLine())(line);
    });
    ASSERT_NE(ended, lines.end());
    ASSERT_NE(ended + 1, lines.end());
    EXPECT_EQ(ended[-1], "128   Bitrate: 64 Kbps");
    EXPECT_EQ(ended[1], "4 Audio encoder successfully initialized.");
    ASSERT_EQ(Encode(Pattern(3)), kVResultOK);
    ASSERT_EQ(codec->EndEncoding(), kVResultOK);

    const Bytes firstFile = ReadFileBytes(first);
    ASSERT_EQ(firstFile.size(), 444u);
    EXPECT_EQ(ReadLE32(firstFile, 4), 436u);
    EXPECT_EQ(ReadLE16(firstFile, 22), 2u);
    EXPECT_EQ(ReadLE32(firstFile, 24), 48000u);
    EXPECT_EQ(ReadLE16(firstFile, 34), 16u);
    EXPECT_EQ(ReadLE32(firstFile, 40), 400u);
    EXPECT_TRUE(std::equal(firstSamples.begin(), firstSamples.end(), firstFile.begin() + 44));

    const Bytes secondFile = ReadFileBytes(second);
    ASSERT_EQ(secondFile.size(), 47u);
    EXPECT_EQ(ReadLE16(secondFile, 22), 1u);
    EXPECT_EQ(ReadLE32(secondFile, 24), 8000u);
    EXPECT_EQ(ReadLE16(secondFile, 34), 8u);
    EXPECT_EQ(ReadLE32(secondFile, 40), 3u);
}

}  // namespace
}  // namespace Corvel::Testing
