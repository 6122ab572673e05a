// The finished file: its RIFF/WAVE header, and libsndfile reading it back.
#include <sndfile.h>

#include "EncodingFixture.h"
#include "codec/WaveHeader.h"

namespace Corvel::Testing {
namespace {

using ::testing::ElementsAre;

namespace fs = std::filesystem;

TEST(WaveHeaderTest, EveryFieldFollowsTheSampleContainer) {
    struct Case {
        std::uint32_t channels, rate, bits, bytesPerSecond;
        std::uint16_t blockAlign, bitsField;
    };
    const Case cases[] = {
        {2, 48000, 16, 192000, 4, 16},   {2, 44100, 16, 176400, 4, 16},
        {1, 48000, 20, 144000, 3, 24},   {2, 48000, 20, 288000, 6, 24},
        {1, 48000, 12, 96000, 2, 16},    {2, 48000, 12, 192000, 4, 16},
        {2, 48000, 24, 288000, 6, 24},   {1, 8000, 8, 8000, 1, 8},
        {2, 192000, 32, 1536000, 8, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << "x" << c.bits << "@" << c.rate);
        const WaveHeaderFields header = ComputeWaveHeader(c.channels, c.rate, c.bits, 1044);
        EXPECT_EQ(header.bytesPerSecond, c.bytesPerSecond);
        EXPECT_EQ(header.blockAlign, c.blockAlign);
        EXPECT_EQ(header.bitsPerSample, c.bitsField);
        EXPECT_EQ(header.channels, c.channels);
        EXPECT_EQ(header.sampleRate, c.rate);
        EXPECT_EQ(header.riffSize, 1036u);
        EXPECT_EQ(header.dataSize, 1000u);
        EXPECT_EQ(header.formatSize, 16u);
        EXPECT_EQ(header.formatTag, 1u);
    }
}

TEST(WaveHeaderTest, SizesComeFromTheFullThirtyTwoBitPosition) {
    const WaveHeaderFields header = ComputeWaveHeader(1, 48000, 8, 0xFFFFFFFFu);
    EXPECT_EQ(header.riffSize, 0xFFFFFFF7u);
    EXPECT_EQ(header.dataSize, 4294967251u);
}

class WaveFileTest : public EncodingTest {
protected:
    // One session with the given buffers; returns the file.
    fs::path Record(std::int32_t rate, std::uint32_t channels, std::int32_t bits,
                    const std::vector<Bytes>& buffers) {
        UseFormat(5);  // no rules, so every layout can be recorded
        const fs::path path = SetPath("take1");
        DeclareInput(rate, channels, bits);
        EXPECT_EQ(codec->StartEncoding(), kVResultOK);
        for (const Bytes& buffer : buffers) EXPECT_EQ(Encode(buffer), kVResultOK);
        EXPECT_EQ(codec->EndEncoding(), kVResultOK);
        return path;
    }
};

TEST_F(WaveFileTest, WorkedHeaderByteForByte) {
    const Bytes second = Pattern(192000);
    const fs::path path = Record(48000, 2, 16, {second});
    const Bytes file = ReadFileBytes(path);
    const Bytes expectedHeader = {0x52, 0x49, 0x46, 0x46, 0x24, 0xEE, 0x02, 0x00, 0x57, 0x41, 0x56,
                                  0x45, 0x66, 0x6D, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                                  0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0xEE, 0x02, 0x00, 0x04,
                                  0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0xEE, 0x02, 0x00};
    ASSERT_EQ(file.size(), 192044u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 44), expectedHeader);
    EXPECT_EQ(Bytes(file.begin() + 44, file.end()), second);
}

TEST_F(WaveFileTest, SessionWithoutSamplesIsAnEmptyWave) {
    const Bytes file = ReadFileBytes(Record(48000, 2, 16, {}));
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(ReadLE32(file, 4), 36u);
    EXPECT_EQ(ReadLE32(file, 40), 0u);
    EXPECT_EQ(ReadLE32(file, 28), 192000u);
}

TEST_F(WaveFileTest, OddLengthEightBitMonoHasNoPadByte) {
    const Bytes samples = Pattern(1001);
    const Bytes file = ReadFileBytes(Record(8000, 1, 8, {samples}));
    ASSERT_EQ(file.size(), 1045u);
    EXPECT_EQ(ReadLE32(file, 4), 1037u);
    EXPECT_EQ(ReadLE32(file, 40), 1001u);
    EXPECT_EQ(Bytes(file.begin() + 44, file.end()), samples);
}

TEST_F(WaveFileTest, SecondEndEncodingOnlyLogsTheEndTime) {
    const fs::path path = Record(48000, 2, 16, {Pattern(64)});
    const Bytes before = ReadFileBytes(path);
    ClearRecords();
    EXPECT_EQ(codec->EndEncoding(), kVResultOK);
    EXPECT_THAT(LogLines(), ElementsAre(EndsAtLine()));
    EXPECT_EQ(ReadFileBytes(path), before);
}

// libsndfile, which none of us wrote, must see exactly the layout and samples handed in.
TEST_F(WaveFileTest, LibsndfileReadsBackEverySampleLayout) {
    struct Case {
        std::int32_t bits;
        int subtype;
    };
    const Case layouts[] = {{8, SF_FORMAT_PCM_U8},
                            {16, SF_FORMAT_PCM_16},
                            {24, SF_FORMAT_PCM_24},
                            {32, SF_FORMAT_PCM_32}};
    for (const Case& layout : layouts) {
        for (const std::uint32_t channels : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << layout.bits << " bits, " << channels << " ch");
            AttachCodec();
            const std::size_t frameBytes = std::size_t(layout.bits / 8) * channels;
            const std::size_t frames = 1500;
            const Bytes all = Pattern(frames * frameBytes, static_cast<std::uint8_t>(layout.bits));
            // Three buffers, cut at frame boundaries, so appending is exercised too.
            const std::size_t cut1 = 1000 * frameBytes, cut2 = 1001 * frameBytes;
            const fs::path path = Record(44100, channels, layout.bits,
                                         {Bytes(all.begin(), all.begin() + cut1),
                                          Bytes(all.begin() + cut1, all.begin() + cut2),
                                          Bytes(all.begin() + cut2, all.end())});

            SF_INFO info{};
            SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.format, SF_FORMAT_WAV | layout.subtype);
            EXPECT_EQ(info.samplerate, 44100);
            EXPECT_EQ(info.channels, static_cast<int>(channels));
            EXPECT_EQ(info.frames, static_cast<sf_count_t>(frames));
            Bytes read(all.size() + 4 * frameBytes);  // room to spare, in whole frames
            const sf_count_t got =
                sf_read_raw(sound, read.data(), static_cast<sf_count_t>(read.size()));
            read.resize(static_cast<std::size_t>(got));
            EXPECT_EQ(read, all);
            sf_close(sound);
        }
    }
}

// The host may change the target format while a session is open; the settings follow
// at once (without the codec's lock), but the open file must keep the format it was
// started with, in its samples and in its header.
TEST_F(WaveFileTest, TargetFormatChangeDuringSessionKeepsTheSessionFormat) {
    ASSERT_EQ(plugin.host.hostContext->SetTargetFormat(30), kVResultOK);
    const fs::path path = SetPath("take1");
    DeclareInput(44100, 1, 24);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    const Bytes first = Pattern(300, 3);
    ASSERT_EQ(Encode(first), kVResultOK);

    // DVD offers 48 kHz stereo only: the rate and channels fall back in the settings.
    ASSERT_EQ(plugin.host.hostContext->SetTargetFormat(4), kVResultOK);
    ASSERT_EQ(CodecTestAccess::SampleRate(Codec()), 48000u);
    ASSERT_EQ(CodecTestAccess::ChannelCount(Codec()), 2u);
    const Bytes second = Pattern(301, 4);  // 100 whole 3-byte samples and one byte left over
    ASSERT_EQ(Encode(second), kVResultOK);
    ASSERT_EQ(codec->EndEncoding(), kVResultOK);

    const Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 44u + 300u + 300u);
    EXPECT_EQ(ReadLE16(file, 22), 1u);
    EXPECT_EQ(ReadLE32(file, 24), 44100u);
    EXPECT_EQ(ReadLE16(file, 32), 3u);
    EXPECT_EQ(ReadLE16(file, 34), 24u);
    EXPECT_EQ(ReadLE32(file, 40), 600u);
}

}  // namespace
}  // namespace Corvel::Testing
