// Sessions at their edges: samples that are not whole bytes, formats no file can
// describe, a restart that is refused, a close that fails and a log that throws.
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "EncodingFixture.h"

namespace Corvel::Testing {
namespace {

namespace fs = std::filesystem;

// The standard output of a shell command, read whole; empty when it failed.
Bytes CommandOutput(const std::string& command, int* status) {
    Bytes output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return output;
    }
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.insert(output.end(), chunk, chunk + got);
    }
    *status = pclose(pipe);
    return output;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Samples of `bits` valid bits in their whole-byte containers, little-endian, the valid
// bits at the top and the low bits zero, as a host delivers them.
Bytes PaddedSamples(std::uint32_t bits, std::size_t samples) {
    const std::uint32_t container = (bits + 7) / 8;
    const std::uint32_t padding = container * 8 - bits;
    const Bytes noise = Pattern(samples * container, 7);
    Bytes bytes(noise);
    for (std::size_t at = 0; at < bytes.size(); at += container) {
        bytes[at] = static_cast<std::uint8_t>(bytes[at] & (0xFFu << padding));
    }
    return bytes;
}

class SessionEdgesTest : public EncodingTest {
protected:
    void TearDown() override {
        FileIOHooks::SetCloseFunction(nullptr);
        plugin.host.logSink->SetPrinter(nullptr);
        EncodingTest::TearDown();
    }

    fs::path Record(std::int32_t rate, std::uint32_t channels, std::int32_t bits,
                    const Bytes& samples, const std::string& name = "take") {
        UseFormat(30);
        const fs::path path = SetPath(name);
        DeclareInput(rate, channels, bits);
        EXPECT_EQ(codec->StartEncoding(), kVResultOK);
        EXPECT_EQ(Encode(samples), kVResultOK);
        EXPECT_EQ(codec->EndEncoding(), kVResultOK);
        return path;
    }

    void ExpectRefused(const std::string& message) {
        EXPECT_FALSE(CodecTestAccess::SessionOpen(Codec()));
        const auto reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, kVResultFormatNotAllowed);
        EXPECT_EQ(reports[0].message, message);
        EXPECT_EQ(LogLines(), (std::vector<std::string>{"16 Error: " + message}));
    }
};

// --- Samples that are not whole bytes ---------------------------------------------

struct PaddedCase {
    const char* name;
    friend void PrintTo(const PaddedCase& value, std::ostream* out) { *out << value.name; }
    std::uint32_t bits;
    std::uint32_t channels;
    std::uint32_t container;  // bytes per sample in the file
    const char* soxEncoding;  // what sox reads the file as
    const char* ffmpegCodec;
    int sndfileSubtype;
};

const PaddedCase kPaddedCases[] = {
    {"TwentyBitMono", 20, 1, 3, "24", "pcm_s24le", SF_FORMAT_PCM_24},
    {"TwentyBitStereo", 20, 2, 3, "24", "pcm_s24le", SF_FORMAT_PCM_24},
    {"TwelveBitMono", 12, 1, 2, "16", "pcm_s16le", SF_FORMAT_PCM_16},
    {"TwelveBitStereo", 12, 2, 2, "16", "pcm_s16le", SF_FORMAT_PCM_16},
};

class PaddedSamplesTest : public SessionEdgesTest,
                          public ::testing::WithParamInterface<PaddedCase> {};

// sox, ffmpeg and libsndfile each decode the file to exactly the delivered samples.
TEST_P(PaddedSamplesTest, ThreeReadersDecodeExactlyTheDeliveredSamples) {
    const PaddedCase& c = GetParam();
    const Bytes samples = PaddedSamples(c.bits, 4800 * c.channels);
    const fs::path path = Record(48000, c.channels, static_cast<std::int32_t>(c.bits), samples);

    const Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 44 + samples.size());
    EXPECT_EQ(ReadLE16(file, 32), c.channels * c.container) << "block alignment";
    EXPECT_EQ(ReadLE32(file, 28), 48000 * c.channels * c.container) << "bytes per second";
    EXPECT_EQ(ReadLE16(file, 34), c.container * 8) << "bits per sample";

    SF_INFO info{};
    SNDFILE* sound = sf_open(path.string().c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.sndfileSubtype);
    EXPECT_EQ(info.channels, static_cast<int>(c.channels));
    Bytes read(samples.size());
    EXPECT_EQ(sf_read_raw(sound, read.data(), static_cast<sf_count_t>(read.size())),
              static_cast<sf_count_t>(read.size()));
    sf_close(sound);
    EXPECT_EQ(read, samples) << "libsndfile";

    int status = 0;
    const Bytes sox = CommandOutput(
        "sox -V1 " + Quoted(path) + " -t raw -e signed -b " + c.soxEncoding + " - 2>/dev/null",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sox, samples) << "sox";

    const std::string rawFormat = std::string("s") + c.soxEncoding + "le";
    const Bytes ffmpeg = CommandOutput(
        "ffmpeg -v error -i " + Quoted(path) + " -f " + rawFormat + " - 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ffmpeg, samples) << "ffmpeg";

    const Bytes probed = CommandOutput(
        "ffprobe -v error -show_entries "
        "stream=codec_name,channels,sample_rate -of csv=p=0 " +
            Quoted(path),
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(probed.begin(), probed.end()),
              std::string(c.ffmpegCodec) + ",48000," + std::to_string(c.channels) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, PaddedSamplesTest, ::testing::ValuesIn(kPaddedCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Whole-byte sizes keep the layout they always had: every product divided as a whole.
TEST_F(SessionEdgesTest, WholeByteSizesKeepTheirHeader) {
    for (const std::uint32_t bits : {8u, 16u, 24u, 32u}) {
        for (const std::uint32_t channels : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, " << channels << " ch");
            AttachCodec();
            const Bytes samples = Pattern(bits / 8 * channels * 10);
            const fs::path path = Record(44100, channels, static_cast<std::int32_t>(bits), samples);
            const Bytes file = ReadFileBytes(path);
            ASSERT_EQ(file.size(), 44 + samples.size());
            EXPECT_EQ(ReadLE16(file, 22), channels);
            EXPECT_EQ(ReadLE32(file, 28), channels * 44100 * bits / 8);
            EXPECT_EQ(ReadLE16(file, 32), channels * bits / 8);
            EXPECT_EQ(ReadLE16(file, 34), bits);
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), file.begin() + 44));
        }
    }
}

// --- Formats that no file describes -------------------------------------------------

struct AbsurdCase {
    const char* name;
    friend void PrintTo(const AbsurdCase& value, std::ostream* out) { *out << value.name; }
    std::int32_t rate;
    std::uint32_t channels;
    std::int32_t bits;
    const char* message;
};

const AbsurdCase kAbsurdCases[] = {
    {"SizeAboveThirtyTwo", 48000, 2, 33, "Invalid Audio sample size(33) for the format MPEG2."},
    {"SizeSixtyFour", 48000, 1, 64, "Invalid Audio sample size(64) for the format MPEG2."},
    {"NegativeSize", 48000, 2, -16, "Invalid Audio sample size(4294967280) for the format MPEG2."},
    {"RateZero", 0, 2, 16, "Invalid Audio sample rate(0) for the format MPEG2."},
    {"NegativeRate", -44100, 2, 16, "Invalid Audio sample rate(4294923196) for the format MPEG2."},
    {"BytesPerSecondBeyondThirtyTwoBits", 600000000, 2, 32,
     "Invalid Audio sample rate(600000000) for the format MPEG2."},
    // Its bytes per second fit the header; readers take the rate as signed.
    {"RateBeyondSignedThirtyTwoBits", std::numeric_limits<std::int32_t>::min(), 1, 8,
     "Invalid Audio sample rate(2147483648) for the format MPEG2."},
};

class AbsurdFormatTest : public SessionEdgesTest,
                         public ::testing::WithParamInterface<AbsurdCase> {};

TEST_P(AbsurdFormatTest, IsRefusedAtTheStartWithoutAFile) {
    const AbsurdCase& c = GetParam();
    UseFormat(30);
    const fs::path path = SetPath("absurd");
    DeclareInput(c.rate, c.channels, c.bits);
    EXPECT_EQ(codec->StartEncoding(), kVResultFormatNotAllowed);
    ExpectRefused(c.message);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Encode(Pattern(64)), kVResultOK) << "no session: nothing is written";
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, AbsurdFormatTest, ::testing::ValuesIn(kAbsurdCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A setting that already holds an absurd value (a source vault can select any entry)
// is refused too, although the incoming value equals it.
TEST_F(SessionEdgesTest, AbsurdSizeEqualToTheSettingIsRefusedToo) {
    UseFormat(30);
    CodecTestAccess::SetSampleSize(Codec(), 48);
    SetPath("absurd");
    DeclareInput(48000, 2, 48);
    EXPECT_EQ(codec->StartEncoding(), kVResultFormatNotAllowed);
    ExpectRefused("Invalid Audio sample size(48) for the format MPEG2.");
}

// --- A restart that is refused -------------------------------------------------------

struct RestartCase {
    const char* name;
    friend void PrintTo(const RestartCase& value, std::ostream* out) { *out << value.name; }
    std::uint32_t targetFormat;
    std::int32_t rate;
    std::uint32_t channels;
    std::int32_t bits;
    const char* secondPath;  // under the scratch folder
    VResult result;
};

const RestartCase kRestartCases[] = {
    {"RateRefused", 4, 44100, 2, 16, "second", kVResultFormatNotAllowed},
    {"SizeRefused", 4, 48000, 2, 24, "second", kVResultFormatNotAllowed},
    {"ChannelsRefused", 1, 44100, 1, 16, "second", kVResultFormatNotAllowed},
    {"AbsurdSize", 30, 48000, 2, 40, "second", kVResultFormatNotAllowed},
    {"FileCannotBeOpened", 30, 48000, 2, 16, "missing-folder/second", kVResultCannotCreateFile},
};

class RefusedRestart : public SessionEdgesTest,
                       public ::testing::WithParamInterface<RestartCase> {};

// The open session goes on as if the restart had not been tried: its later buffers
// land in its file, and its end writes the header of everything.
TEST_P(RefusedRestart, LeavesTheOpenSessionAsItWas) {
    const RestartCase& c = GetParam();
    UseFormat(c.targetFormat);
    const fs::path first = SetPath("first");
    DeclareInput(c.targetFormat == 1 ? 44100 : 48000, 2, 16);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    const Bytes before = Pattern(400, 1);
    ASSERT_EQ(Encode(before), kVResultOK);

    const fs::path second = SetPath(c.secondPath);
    DeclareInput(c.rate, c.channels, c.bits);
    EXPECT_EQ(codec->StartEncoding(), c.result);

    EXPECT_TRUE(CodecTestAccess::SessionOpen(Codec()));
    EXPECT_EQ(CodecTestAccess::BytesWritten(Codec()), before.size());
    EXPECT_FALSE(fs::exists(second));
    const Bytes after = Pattern(600, 2);
    ASSERT_EQ(Encode(after), kVResultOK);
    EXPECT_EQ(CodecTestAccess::BytesWritten(Codec()), before.size() + after.size());
    ASSERT_EQ(codec->EndEncoding(), kVResultOK);

    const Bytes file = ReadFileBytes(first);
    ASSERT_EQ(file.size(), 44 + before.size() + after.size());
    EXPECT_EQ(ReadLE32(file, 40), before.size() + after.size());
    EXPECT_EQ(ReadLE16(file, 34), 16u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), file.begin() + 44));
    EXPECT_TRUE(std::equal(after.begin(), after.end(), file.begin() + 44 + 400));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRestart, ::testing::ValuesIn(kRestartCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A restart onto the open session's own file, through another name for it, finishes
// the earlier session before the new one truncates the file.
TEST_F(SessionEdgesTest, RestartOntoTheSameFileThroughALinkStartsItAfresh) {
    UseFormat(30);
    const fs::path first = SetPath("first");
    DeclareInput(48000, 2, 16);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    ASSERT_EQ(Encode(Pattern(400)), kVResultOK);
    fs::create_symlink(first, folder / "alias.wav");

    DeclareInput(8000, 1, 8);
    SetPath("alias");
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    const Bytes samples = Pattern(5, 3);
    ASSERT_EQ(Encode(samples), kVResultOK);
    ASSERT_EQ(codec->EndEncoding(), kVResultOK);

    const Bytes file = ReadFileBytes(first);
    ASSERT_EQ(file.size(), 49u);
    EXPECT_EQ(ReadLE32(file, 24), 8000u);
    EXPECT_EQ(ReadLE32(file, 40), 5u);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), file.begin() + 44));
}

// --- A close that fails --------------------------------------------------------------

// A file system that reports the loss only at close(2), as NFS or a quota can.
int FailingClose(int descriptor) {
    ::close(descriptor);
    errno = EIO;
    return -1;
}

constexpr const char kFinishFailure[] = "Audio encoding error after 1000 bytes.";

TEST_F(SessionEdgesTest, CloseFailureOfTheOutputFailsTheEnd) {
    UseFormat(30);
    SetPath("take");
    DeclareInput(48000, 2, 16);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    ASSERT_EQ(Encode(Pattern(1000)), kVResultOK);
    ClearRecords();
    FileIOHooks::SetCloseFunction(&FailingClose);

    EXPECT_EQ(codec->EndEncoding(), kVResultCannotCreateFile);

    EXPECT_FALSE(CodecTestAccess::SessionOpen(Codec()));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, kVResultCannotCreateFile);
    EXPECT_EQ(reports[0].source, "PCM Audio Codec");
    EXPECT_EQ(reports[0].message, kFinishFailure);
    // The line of the "frames error" key, shown as an error: its text names the bytes
    // handed in so far, with the error prefix.
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("16 Error: ") + kFinishFailure);
    EXPECT_THAT(lines[1], EndsAtLine());
}

// A restart whose earlier session cannot be finished answers that failure and opens
// nothing: the host learns that the earlier file is not sound.
TEST_F(SessionEdgesTest, RestartWhoseEarlierSessionFailsToFinishAnswersThatFailure) {
    UseFormat(30);
    SetPath("first");
    DeclareInput(48000, 2, 16);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    ASSERT_EQ(Encode(Pattern(1000)), kVResultOK);
    SetPath("second");
    FileIOHooks::SetCloseFunction(&FailingClose);

    EXPECT_EQ(codec->StartEncoding(), kVResultCannotCreateFile);
    FileIOHooks::SetCloseFunction(nullptr);

    EXPECT_FALSE(CodecTestAccess::SessionOpen(Codec()));
    EXPECT_THAT(LogLines(), ::testing::Contains(std::string("16 Error: ") + kFinishFailure));
    EXPECT_EQ(LogLines().back(), "4 Could not create audio encoder.");
}

// --- A log that throws ---------------------------------------------------------------

// The bytes were written before the progress line failed: the result says so, and a
// host that trusts it writes nothing twice.
TEST_F(SessionEdgesTest, ProgressLineThatThrowsLeavesTheWriteReported) {
    UseFormat(30);
    const fs::path path = SetPath("take");
    DeclareInput(48000, 2, 16);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    plugin.host.logSink->SetPrinter([](const Runtime::EncodeLogSink::Line& line) {
        if (line.severity == kLogSeverityProgress) throw std::runtime_error("log sink failed");
    });
    const Bytes samples = Pattern(256);
    EXPECT_EQ(Encode(samples), kVResultOK);
    EXPECT_EQ(Encode(samples.data(), 0), kVResultOK);
    plugin.host.logSink->SetPrinter(nullptr);
    ASSERT_EQ(codec->EndEncoding(), kVResultOK);

    const Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 44 + samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), file.begin() + 44));
}

}  // namespace
}  // namespace Corvel::Testing
