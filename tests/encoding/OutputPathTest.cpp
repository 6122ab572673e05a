// Setting and reading the output path and the MPEG writer's override.
#include "EncodingFixture.h"

namespace Corvel::Testing {
namespace {

using ::testing::IsEmpty;

// Sets output paths on the codec and reads them back to pin down which one wins and what is
// refused. Two paths are kept: the one from SetOutputPath, whose extension is forced to .wav, and
// the override, which is stored as given and takes precedence in GetOutputPath. The override is
// reached either through the facade interface or directly on the codec object. Reading takes two
// calls, one for the length and one for the text, and AskPath wraps both. The error service
// records show which refusals are reported.
class OutputPathTest : public EncodingTest {
protected:
    // GetOutputPath's answer through its two-call length protocol.
    std::string AskPath() {
        // Starting at 99 shows that the call really writes the length: a zero left over from
        // initialisation would look like a missing path.
        std::uint32_t length = 99;
        EXPECT_EQ(codec->GetOutputPath(nullptr, &length), kVResultOK);
        if (length == 0) return {};
        // The filler is not zero, so the terminator found at the end must have come from the call.
        std::vector<UTF16Char> buffer(length, 0xFFFF);
        // The length goes in as 0 and the whole path is still expected, so it is an output and not
        // a capacity. The buffer must be sized from the first call.
        std::uint32_t second = 0;
        EXPECT_EQ(codec->GetOutputPath(buffer.data(), &second), kVResultOK);
        EXPECT_EQ(second, length);
        EXPECT_EQ(buffer[length - 1], 0) << "the terminator is copied";
        return U8(buffer.data());
    }
};

TEST_F(OutputPathTest, SetOutputPathForcesTheWavExtension) {
    struct Case {
        const char* given;
        const char* stored;
    };
    // The extension is looked for in the last path component only, so the dot in the folder v1.2
    // is left alone.
    const Case cases[] = {
        {"take1", "take1.wav"},
        {"take1.mp3", "take1.wav"},
        {"take1.wav", "take1.wav"},
        {"take1.WAV", "take1.wav"},  // compared case-sensitively
        {"/media/v1.2/take1", "/media/v1.2/take1.wav"},
        {"/media/v1.2/take1.aiff", "/media/v1.2/take1.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ASSERT_EQ(codec->SetOutputPath(U16(c.given).c_str()), kVResultOK);
        EXPECT_EQ(AskPath(), c.stored);
    }
    EXPECT_THAT(Reports(), IsEmpty());
}

TEST_F(OutputPathTest, LengthCountsTheTerminatorAndIsZeroWithoutAPath) {
    std::uint32_t length = 99;
    EXPECT_EQ(codec->GetOutputPath(nullptr, &length), kVResultOK);
    EXPECT_EQ(length, 0u);
    length = 99;
    EXPECT_EQ(Codec().GetOutputPathOverride(nullptr, &length), kVResultOK);
    EXPECT_EQ(length, 0u);

    ASSERT_EQ(codec->SetOutputPath(U16("take1").c_str()), kVResultOK);
    EXPECT_EQ(codec->GetOutputPath(nullptr, &length), kVResultOK);
    // "take1.wav" has 9 characters, and the terminator makes 10.
    EXPECT_EQ(length, 10u);
    std::vector<UTF16Char> buffer(10);
    EXPECT_EQ(codec->GetOutputPath(buffer.data(), &length), kVResultOK);
    EXPECT_EQ(U8(buffer.data()), "take1.wav");
}

TEST_F(OutputPathTest, OverrideIsKeptAsGivenAndWins) {
    auto facade = Facade();
    ASSERT_EQ(codec->SetOutputPath(U16("take1").c_str()), kVResultOK);
    ASSERT_EQ(facade->SetOutputPathOverride(U16("take1.mpa").c_str()), kVResultOK);
    // The plain getter now answers with the override, and .mpa is not turned into .wav.
    EXPECT_EQ(AskPath(), "take1.mpa");

    std::uint32_t length = 0;
    ASSERT_EQ(facade->GetOutputPathOverride(nullptr, &length), kVResultOK);
    ASSERT_EQ(length, 10u);
    std::vector<UTF16Char> buffer(length);
    ASSERT_EQ(facade->GetOutputPathOverride(buffer.data(), &length), kVResultOK);
    EXPECT_EQ(U8(buffer.data()), "take1.mpa");

    // A later SetOutputPath does not displace the override.
    ASSERT_EQ(codec->SetOutputPath(U16("take2").c_str()), kVResultOK);
    EXPECT_EQ(AskPath(), "take1.mpa");
}

TEST_F(OutputPathTest, NullPathIsRefusedSilentlyAndKeepsTheEarlierPath) {
    auto facade = Facade();
    ASSERT_EQ(codec->SetOutputPath(U16("take1").c_str()), kVResultOK);
    EXPECT_EQ(codec->SetOutputPath(nullptr), kVResultNullPointer);
    // The null check comes before any change, so the earlier path survives the refused call.
    EXPECT_EQ(AskPath(), "take1.wav");

    ASSERT_EQ(facade->SetOutputPathOverride(U16("take1.mpa").c_str()), kVResultOK);
    EXPECT_EQ(facade->SetOutputPathOverride(nullptr), kVResultNullPointer);
    EXPECT_EQ(AskPath(), "take1.mpa");
    EXPECT_THAT(Reports(), IsEmpty());
}

TEST_F(OutputPathTest, NullLengthIsReportedOnlyByGetOutputPath) {
    // A missing length gives kVResultFailed, not the kVResultNullPointer that the setters return
    // for a null path.
    EXPECT_EQ(codec->GetOutputPath(nullptr, nullptr), kVResultFailed);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, kVResultFailed);
    EXPECT_EQ(reports[0].source, "PCM Audio CodecInfo");
    EXPECT_FALSE(reports[0].hasMessage);

    // The records are cleared so that the empty list below speaks for the override getter alone.
    plugin.host.errorService->Clear();
    EXPECT_EQ(Codec().GetOutputPathOverride(nullptr, nullptr), kVResultFailed);
    EXPECT_THAT(Reports(), IsEmpty());
}

TEST_F(OutputPathTest, WithoutTheOutputPathFlagBothSettersRefuse) {
    // Only the output path bit is taken away; the other initial flags stay as they are.
    CodecTestAccess::SetFlags(Codec(), kCodecInitialFlags & ~kCodecFlagOutputPath);
    EXPECT_EQ(codec->SetOutputPath(U16("take1").c_str()), kVResultNotSupported);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, kVResultNotSupported);
    EXPECT_EQ(reports[0].source, "PCM Audio CodecInfo");

    plugin.host.errorService->Clear();
    EXPECT_EQ(Codec().SetOutputPathOverride(U16("take1.mpa").c_str()), kVResultNotSupported);
    EXPECT_THAT(Reports(), IsEmpty());
    // Neither refused path was stored, so the codec still answers as if no path had been set.
    EXPECT_EQ(AskPath(), "");
}

}  // namespace
}  // namespace Corvel::Testing
