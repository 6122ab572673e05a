// pcmhost info FILE: what a file holds, in text and as JSON, checked against files
// that sox writes and against files whose header lies about their length.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

class InfoFileTest : public ScratchDirTest {
protected:
    // sox writes the fixture, so that the facts come from a tool nobody here wrote.
    std::string Sox(const std::string& name, const std::vector<std::string>& format,
                    const std::string& seconds) {
        std::vector<std::string> args{"-n"};
        args.insert(args.end(), format.begin(), format.end());
        args.insert(args.end(), {Path(name), "synth", seconds, "sine", "1000"});
        const RunResult made = RunProgram("sox", args);
        EXPECT_EQ(made.exitStatus, 0) << made.err;
        return Path(name);
    }

    nlohmann::json InfoJson(const std::string& path, int expectedStatus = 0) {
        const RunResult info = RunPcmHost({"info", "--json", path});
        EXPECT_EQ(info.exitStatus, expectedStatus) << info.err;
        try {
            return nlohmann::json::parse(info.out);
        } catch (const nlohmann::json::exception& error) {
            ADD_FAILURE() << "not JSON: " << error.what() << "\n" << info.out;
            return {};
        }
    }
};

struct FileCase {
    std::string name;
    std::string file;
    std::vector<std::string> soxFormat;
    std::string container;  // libsndfile's name begins with it
    int sampleSize;         // 0: none (compressed)
    bool floatingPoint;
    int rate;
    int channels;
    bool hasWaveHeader;
};

class InfoFileKindsTest : public InfoFileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(InfoFileKindsTest, JsonDescribesWhatSoxWrote) {
    const FileCase& c = GetParam();
    const std::string path = Sox(c.file, c.soxFormat, "0.5");
    const nlohmann::json info = InfoJson(path);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["kind"], "file");
    EXPECT_EQ(info["path"], path);
    EXPECT_EQ(info["file_bytes"].get<std::uint64_t>(), ReadFile(path).size());
    EXPECT_EQ(info["container"]["name"].get<std::string>().rfind(c.container, 0), 0u)
        << info["container"];
    if (c.sampleSize == 0) {
        EXPECT_TRUE(info["sample_size"].is_null());
    } else {
        EXPECT_EQ(info["sample_size"], c.sampleSize);
    }
    EXPECT_EQ(info["floating_point"], c.floatingPoint);
    EXPECT_EQ(info["sample_rate"], c.rate);
    EXPECT_EQ(info["channels"], c.channels);
    const SoundFileView view = ReadWithSndfile(path);
    EXPECT_EQ(info["frames"].get<std::int64_t>(), view.frames);
    EXPECT_NEAR(info["duration_seconds"].get<double>(), 0.5, 0.5 / c.rate + 1e-9);
    EXPECT_EQ(info["wave_header"].is_object(), c.hasWaveHeader);
    if (c.hasWaveHeader) {
        EXPECT_EQ(info["wave_header"]["agrees"], true) << info["wave_header"];
        EXPECT_TRUE(info["wave_header"]["problem"].is_null());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, InfoFileKindsTest,
    ::testing::Values(
        FileCase{"wav16", "16.wav", {"-r", "48000", "-c", "2", "-b", "16"}, "WAV", 16, false, 48000, 2, true},
        FileCase{"wav24mono", "24mono.wav", {"-r", "96000", "-c", "1", "-b", "24"}, "WAV", 24, false, 96000, 1, true},
        FileCase{"wavfloat", "float.wav", {"-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32"}, "WAV",
                 32, true, 44100, 2, true},
        FileCase{"flac", "24.flac", {"-r", "44100", "-c", "2", "-b", "24", "-t", "flac"}, "FLAC", 24, false,
                 44100, 2, false},
        FileCase{"aiff", "16.aiff", {"-r", "32000", "-c", "1", "-b", "16", "-t", "aiff"}, "AIFF", 16, false,
                 32000, 1, false},
        FileCase{"wav8", "8.wav", {"-r", "8000", "-c", "1", "-b", "8"}, "WAV", 8, false, 8000, 1, true},
        FileCase{"wavsix", "six.wav", {"-r", "48000", "-c", "6", "-b", "16"}, "WAV", 16, false, 48000, 6, true},
        FileCase{"wavmulaw", "mulaw.wav", {"-r", "8000", "-c", "1", "-e", "mu-law"}, "WAV", 0, false, 8000, 1,
                 true},
        FileCase{"ogg", "vorbis.ogg", {"-r", "48000", "-c", "2", "-t", "vorbis"}, "OGG", 0, false, 48000, 2,
                 false}),
    ByName());
// clang-format on

TEST_F(InfoFileTest, TextNamesEveryFactOfAGoodWav) {
    const std::string path = Sox("good.wav", {"-r", "48000", "-c", "2", "-b", "16"}, "2");
    const RunResult info = RunPcmHost({"info", path});
    ASSERT_EQ(info.exitStatus, 0) << info.err;
    for (const char* line :
         {"File size:    384044 bytes", "Format:       WAV (Microsoft), Signed 16 bit PCM",
          "Sample size:  16 bits", "Sample rate:  48000 Hz", "Channels:     2",
          "Frames:       96000", "Duration:     0:00:02.000",
          "Header:       agrees with the file's length"}) {
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    }
}

// Files whose header and length disagree, made from one good file.
struct LieCase {
    std::string name;
    std::size_t keepBytes;     // the file cut to this length (0: not cut)
    std::string appended;      // bytes added after the samples
    std::string problemStart;  // what the header check says
};

class InfoFileLiesTest : public InfoFileTest, public ::testing::WithParamInterface<LieCase> {};

TEST_P(InfoFileLiesTest, HeaderCheckSaysWhatDisagrees) {
    const LieCase& c = GetParam();
    const std::string good = ReadFile(Sox("good.wav", {"-r", "48000", "-c", "2", "-b", "16"}, "1"));
    ASSERT_EQ(good.size(), 192044u) << "sox wrote a header other than the 44-byte one";
    std::string bytes = c.keepBytes ? good.substr(0, c.keepBytes) : good;
    bytes += c.appended;
    const std::string path = Path("lie.wav");
    WriteFile(path, bytes);

    const nlohmann::json info = InfoJson(path);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["wave_header"]["agrees"], false);
    EXPECT_EQ(info["wave_header"]["problem"].get<std::string>().rfind(c.problemStart, 0), 0u)
        << info["wave_header"];
    EXPECT_EQ(info["wave_header"]["data_bytes_described"], 192000);
    EXPECT_EQ(info["wave_header"]["data_bytes_present"], bytes.size() - 44);
    // libsndfile reads what is there; the frames count what is present.
    EXPECT_EQ(info["frames"].get<std::int64_t>(), ReadWithSndfile(path).frames);

    const RunResult text = RunPcmHost({"info", path});
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_NE(text.out.find("Header:       " + c.problemStart), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Lies, InfoFileLiesTest,
    ::testing::Values(
        LieCase{"truncated", 100000, "",
                "truncated: the header describes 192000 data bytes, the file holds 99956"},
        LieCase{"cut_to_header", 44, "",
                "truncated: the header describes 192000 data bytes, the file holds 0"},
        LieCase{"trailing_bytes", 0, std::string(10, 'x'),
                "the RIFF size describes 192044 bytes, the file has 192054"}),
    ByName());

// Chunk layouts, built chunk by chunk: every byte inside the RIFF size belongs to a
// chunk, or info says which do not; chunks after the data are no problem.
std::string Le32(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

// id, its size field, and the body (padded to an even length unless unpadded).
std::string Chunk(const std::string& id, const std::string& body, std::uint32_t size,
                  bool padded = true) {
    return id + Le32(size) + body +
           (padded && body.size() % 2 ? std::string(1, '\0') : std::string());
}

std::string Chunk(const std::string& id, const std::string& body) {
    return Chunk(id, body, static_cast<std::uint32_t>(body.size()));
}

// "RIFF", the size field (none: what follows), "WAVE", and the chunks.
std::string Riff(const std::string& chunks, std::optional<std::uint32_t> size = std::nullopt) {
    return "RIFF" + Le32(size.value_or(static_cast<std::uint32_t>(4 + chunks.size()))) + "WAVE" +
           chunks;
}

const std::string kFormatChunk = Chunk(
    "fmt ", std::string("\x01\x00\x02\x00\x80\xBB\x00\x00\x00\xEE\x02\x00\x04\x00\x10\x00", 16));

struct LayoutCase {
    std::string name;
    std::string bytes;
    std::string problem;  // "" when the layout agrees
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

class InfoChunkLayoutTest : public InfoFileTest,
                            public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(InfoChunkLayoutTest, SaysWhereBytesBelongToNoChunkOrRunPastTheEnd) {
    const LayoutCase& c = GetParam();
    const std::string path = Path("layout.wav");
    WriteFile(path, c.bytes);
    const nlohmann::json info = InfoJson(path);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["wave_header"]["agrees"], c.problem.empty()) << info["wave_header"];
    if (c.problem.empty()) {
        EXPECT_TRUE(info["wave_header"]["problem"].is_null()) << info["wave_header"];
    } else {
        EXPECT_EQ(info["wave_header"]["problem"], c.problem);
    }
    const RunResult text = RunPcmHost({"info", path});
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_NE(text.out.find("Header:       " +
                            (c.problem.empty() ? "agrees with the file's length" : c.problem)),
              std::string::npos)
        << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InfoChunkLayoutTest,
    ::testing::Values(
        LayoutCase{
            "StrayBytesAfterTheData",
            Riff(kFormatChunk + Chunk("data", std::string(100, '\1')) + std::string(4700, '\x80')),
            "the data chunk describes 100 data bytes, but 4700 bytes that belong to no chunk "
            "follow it "
            "inside the RIFF size"},
        LayoutCase{"FewerThanAChunkHeaderAfterTheData",
                   Riff(kFormatChunk + Chunk("data", std::string(100, '\1')) + "LIS"),
                   "the data chunk describes 100 data bytes, but 3 bytes that belong to no chunk "
                   "follow it "
                   "inside the RIFF size"},
        LayoutCase{"StrayBytesAfterAChunkAfterTheData",
                   Riff(kFormatChunk + Chunk("data", std::string(100, '\1')) +
                        Chunk("LIST", "INFOabcd") + std::string(10, '\0')),
                   "10 bytes at byte 160 inside the RIFF size belong to no chunk"},
        LayoutCase{
            "ChunkPastTheEndOfTheFile",
            Riff(kFormatChunk + Chunk("data", std::string(100, '\1')) +
                 Chunk("LIST", "INFOabcd", 1000)),
            "the \"LIST\" chunk at byte 144 (1000 bytes) runs 992 bytes past the end of the file"},
        LayoutCase{
            "ChunkPastTheRiffSize",
            Riff(kFormatChunk + Chunk("data", std::string(100, '\1')) + Chunk("LIST", "INFOabcd"),
                 144),
            "the \"LIST\" chunk at byte 144 (8 bytes) runs 8 bytes past the RIFF size"},
        LayoutCase{
            "ListAfterTheData",
            Riff(kFormatChunk + Chunk("data", std::string(100, '\1')) + Chunk("LIST", "INFOabcd")),
            ""},
        LayoutCase{"OddLastChunkWithoutItsPadByte",
                   Riff(kFormatChunk + Chunk("data", std::string(100, '\1')) +
                        Chunk("LIST", "INFOabc", 7, false)),
                   ""}),
    ByName());

// "fmt " chunks whose fields contradict each other. Readers disagree about such a file
// (libsndfile and sox derive the frame from the channels and the sample size, ffmpeg
// steps by the block align), so info --check calls it damaged; encode reads the
// samples as libsndfile does, as it reads a file with other header faults.
struct FormatFieldsCase {
    std::string name;
    std::uint16_t tag;
    std::uint32_t byteRate;
    std::uint16_t blockAlign;
    std::uint16_t bits;
    std::string problem;  // "" when the fields agree
};

std::ostream& operator<<(std::ostream& out, const FormatFieldsCase& c) { return out << c.name; }

class InfoFormatFieldsTest : public InfoFileTest,
                             public ::testing::WithParamInterface<FormatFieldsCase> {};

TEST_P(InfoFormatFieldsTest, CheckCallsFieldsThatContradictEachOtherDamaged) {
    const FormatFieldsCase& c = GetParam();
    const std::string fields =
        std::string{static_cast<char>(c.tag), static_cast<char>(c.tag >> 8), 2, 0} + Le32(48000) +
        Le32(c.byteRate) +
        std::string{static_cast<char>(c.blockAlign), static_cast<char>(c.blockAlign >> 8),
                    static_cast<char>(c.bits), 0};
    const std::string path = Path("fields.wav");
    WriteFile(path, Riff(Chunk("fmt ", fields) + Chunk("data", PseudoRandomBytes(4800, 7))));
    const nlohmann::json info = InfoJson(path);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["wave_header"]["agrees"], c.problem.empty()) << info["wave_header"];
    EXPECT_EQ(info["wave_header"]["problem"],
              c.problem.empty() ? nlohmann::json() : nlohmann::json(c.problem));
    const RunResult check = RunPcmHost({"info", "--check", path});
    EXPECT_EQ(check.exitStatus, c.problem.empty() ? 0 : 1) << check.out << check.err;
    EXPECT_EQ(check.out,
              path + (c.problem.empty() ? ": sound\n" : ": damaged: " + c.problem + "\n"));

    const std::string output = Path("out.wav");
    const RunResult encode = RunPcmHost({"encode", path, "-o", output, "--format", "any", "-q"});
    ASSERT_EQ(encode.exitStatus, 0) << encode.err;
    const SoundFileView input = ReadWithSndfile(path);
    ASSERT_TRUE(input.opened) << input.error;
    const SoundFileView written = ReadWithSndfile(output);
    EXPECT_EQ(written.frames, input.frames);
    EXPECT_TRUE(written.rawSamples == input.rawSamples)
        << "the samples libsndfile reads from the input";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, InfoFormatFieldsTest,
    ::testing::Values(
        FormatFieldsCase{"Agreeing", 1, 192000, 4, 16, ""},
        FormatFieldsCase{"BlockAlignZero", 1, 192000, 0, 16,
                         "the \"fmt \" chunk gives a block align of 0 bytes"},
        FormatFieldsCase{"BlockAlignOfLessThanAFrame", 1, 144000, 3, 16,
                         "the \"fmt \" chunk gives a block align of 3 bytes, not the 4 of 2 "
                         "channels of 16 bits"},
        FormatFieldsCase{"BlockAlignOfMoreThanAFrame", 1, 384000, 8, 16,
                         "the \"fmt \" chunk gives a block align of 8 bytes, not the 4 of 2 "
                         "channels of 16 bits"},
        FormatFieldsCase{
            "ByteRateAgainstTheFrames", 1, 12345, 4, 16,
            "the \"fmt \" chunk gives a byte rate of 12345, not the 192000 of 48000 frames of 4 "
            "bytes a second"},
        FormatFieldsCase{
            "ByteRateZero", 1, 0, 4, 16,
            "the \"fmt \" chunk gives a byte rate of 0, not the 192000 of 48000 frames of 4 bytes "
            "a second"}),
    ByName());

// A data size that a stream's writer left (the length unknown when the header was
// written) is no promise: info --check and encode agree on which sizes those are, so a
// file saved from such a stream is sound and encoded to its end, while a size just
// past them is a promise that a shorter file breaks.
struct PlaceholderCase {
    std::string name;
    std::uint16_t tag;
    std::uint16_t bits;
    std::uint32_t dataSize;
    std::optional<std::uint32_t> riffSize;
    bool placeholder;
};

std::ostream& operator<<(std::ostream& out, const PlaceholderCase& c) { return out << c.name; }

class InfoPlaceholderTest : public InfoFileTest,
                            public ::testing::WithParamInterface<PlaceholderCase> {};

TEST_P(InfoPlaceholderTest, CheckAndEncodeAgreeOnWhichSizesPromiseNothing) {
    const PlaceholderCase& c = GetParam();
    const std::uint16_t align = static_cast<std::uint16_t>(2 * c.bits / 8);
    const std::string fields =
        std::string{static_cast<char>(c.tag), 0, 2, 0} + Le32(48000) + Le32(48000u * align) +
        std::string{static_cast<char>(align), 0, static_cast<char>(c.bits), 0};
    const std::string samples = PseudoRandomBytes(align * 1000u, 5);
    const std::string path = Path("stream.wav");
    WriteFile(path, Riff(Chunk("fmt ", fields) + "data" + Le32(c.dataSize) + samples, c.riffSize));

    const nlohmann::json info = InfoJson(path);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["wave_header"]["open_length"], c.placeholder) << info["wave_header"];
    EXPECT_EQ(info["wave_header"]["agrees"], false);
    EXPECT_EQ(info["wave_header"]["problem"].is_null(), c.placeholder) << info["wave_header"];
    const RunResult check = RunPcmHost({"info", "--check", path});
    EXPECT_EQ(check.exitStatus, c.placeholder ? 0 : 1) << check.out;
    EXPECT_EQ(check.out.rfind(path + (c.placeholder ? ": sound\n" : ": damaged: truncated: "), 0),
              0u)
        << check.out;
    if (c.placeholder) {
        EXPECT_NE(RunPcmHost({"info", path}).out.find("Header:       leaves the length open"),
                  std::string::npos);
    }

    const std::string output = Path("out.wav");
    const RunResult encode = RunPcmHost({"encode", path, "-o", output, "--format", "any", "-q"});
    if (!c.placeholder) {
        EXPECT_EQ(encode.exitStatus, 1);
        EXPECT_NE(encode.err.find("it was cut short"), std::string::npos) << encode.err;
        return;
    }
    ASSERT_EQ(encode.exitStatus, 0) << encode.err;
    const SoundFileView input = ReadWithSndfile(path);
    const SoundFileView written = ReadWithSndfile(output);
    EXPECT_EQ(input.frames, 1000);
    EXPECT_EQ(written.frames, 1000);
    if (c.tag == 1) {
        EXPECT_TRUE(written.rawSamples == input.rawSamples)
            << "the samples libsndfile reads from the input";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, InfoPlaceholderTest,
    ::testing::Values(
        PlaceholderCase{"AllOnes", 1, 16, 0xFFFFFFFF, 0xFFFFFFFF, true},
        PlaceholderCase{"FirstOfTheOpenSizes", 1, 16, 0xFFFFF000, std::nullopt, true},
        PlaceholderCase{"JustBelowTheOpenSizes", 1, 16, 0xFFFFEFFF, std::nullopt, false},
        PlaceholderCase{"SoxOnAPipe", 1, 16, 0x7FFFF000, 0x7FFFF024, true},
        PlaceholderCase{"SoxInWhole24BitFrames", 1, 24, 0x7FFFEFFC, std::nullopt, true},
        PlaceholderCase{"AFrameShortOfSox", 1, 16, 0x7FFFEFFC, std::nullopt, false},
        PlaceholderCase{"FloatAllOnes", 3, 32, 0xFFFFFFFF, 0xFFFFFFFF, true},
        PlaceholderCase{"MuLawFromSox", 7, 8, 0x7FFFF000, std::nullopt, true}),
    ByName());

TEST_F(InfoFileTest, AFileThatNoReaderTakesFailsNamingTheUnendedSession) {
    const std::string path = Path("killed.wav");
    WriteFile(path, std::string(44, '\0') + PseudoRandomBytes(4000, 3));
    const RunResult info = RunPcmHost({"info", path});
    EXPECT_EQ(info.exitStatus, 1);
    EXPECT_TRUE(info.out.empty()) << info.out;
    EXPECT_NE(info.err.find("a session that never ended"), std::string::npos) << info.err;
    EXPECT_NE(info.err.find("pcmhost repair"), std::string::npos) << info.err;
    EXPECT_EQ(info.err.find(".;"), std::string::npos) << info.err;
}

TEST_F(InfoFileTest, MissingFilesAndFoldersFailWithTheSystemsReason) {
    struct Case {
        std::string path;
        const char* reason;
    };
    ASSERT_EQ(mkfifo(Path("pipe.wav").c_str(), 0600), 0);
    for (const Case& c :
         {Case{Path("absent.wav"), "No such file or directory"}, Case{dir, "Is a directory"},
          Case{Path("pipe.wav"), "not a regular file"}, Case{"/dev/zero", "not a regular file"}}) {
        const RunResult info = RunPcmHost({"info", "--json", c.path});
        EXPECT_EQ(info.exitStatus, 1) << c.path;
        EXPECT_TRUE(info.out.empty()) << "no half JSON object on failure: " << info.out;
        EXPECT_NE(info.err.find(c.reason), std::string::npos) << info.err;
    }
}

// The options of each setting in the codec's JSON, by property id.
std::map<int, std::vector<int>> OptionIds(const nlohmann::json& codec) {
    std::map<int, std::vector<int>> options;
    for (const auto& group : codec["settings"]) {
        for (const auto& property : group["properties"]) {
            auto& ids = options[property["id"].get<int>()];
            for (const auto& option : property["options"]) ids.push_back(option["id"]);
        }
    }
    return options;
}

TEST_F(InfoFileTest, CodecJsonHoldsTheIdentityAndEachFormatsOptionLists) {
    struct Case {
        const char* format;
        int number;
        std::map<int, std::vector<int>> options;
    };
    const Case cases[] = {
        {"dvd", 4, {{12, {2}}, {13, {16}}, {14, {48000}}}},
        {"mpeg1", 0, {{12, {1, 2}}, {13, {16}}, {14, {48000, 96000}}}},
        {"vcd", 1, {{12, {}}, {13, {}}, {14, {}}}},
        {"any",
         30,
         {{12, {1, 2}},
          {13, {8, 16, 20, 24, 32}},
          {14, {8000, 11000, 11025, 16000, 22000, 22050, 32000, 44000, 44100, 48000, 96000}}}},
    };
    for (const Case& c : cases) {
        const RunResult run = RunPcmHost({"info", "--json", "--format", c.format});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        nlohmann::json codec;
        ASSERT_NO_THROW(codec = nlohmann::json::parse(run.out)) << run.out;
        EXPECT_EQ(codec["kind"], "codec");
        EXPECT_EQ(codec["codec_name"], "PCM Audio");
        EXPECT_EQ(codec["four_cc"]["text"], "PCMA");
        EXPECT_EQ(codec["four_cc"]["value"], 0x50434D41);
        EXPECT_EQ(codec["target_format"]["number"], c.number);
        EXPECT_EQ(OptionIds(codec), c.options) << c.format;
        EXPECT_FALSE(codec["capabilities"].empty());
        for (const auto& capability : codec["capabilities"]) {
            EXPECT_EQ(capability["answered"], !capability["bytes"].empty()) << capability;
        }
    }
}

TEST_F(InfoFileTest, JsonStaysValidForANameThatIsNotUtf8) {
    const std::string path = Path("take\xff\xfe.wav");
    std::rename(Sox("plain.wav", {"-r", "8000", "-c", "1", "-b", "16"}, "0.1").c_str(),
                path.c_str());
    const nlohmann::json info = InfoJson(path);
    ASSERT_TRUE(info.is_object());
    EXPECT_NE(info["path"].get<std::string>().find("take\xEF\xBF\xBD"), std::string::npos)
        << "the bytes that are no UTF-8 become U+FFFD";
    EXPECT_EQ(info["sample_rate"], 8000);
    // The name's own bytes, which U+FFFD does not keep.
    std::string hex;
    for (const unsigned char byte : path) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += {kDigits[byte >> 4], kDigits[byte & 15]};
    }
    EXPECT_EQ(info["path_hex"], hex);
    const nlohmann::json check =
        nlohmann::json::parse(RunPcmHost({"info", "--check", "--json", path}).out);
    EXPECT_EQ(check["results"][0]["path_hex"], hex);
    EXPECT_EQ(check["results"][0]["file"]["path_hex"], hex);
}

// A newline or an escape sequence in a name is shown escaped, so that the name cannot
// forge a line of the output or steer the terminal.
TEST_F(InfoFileTest, ControlCharactersInANameAreShownEscaped) {
    const std::string path = Path("take\n\x1b[31mforged: sound.wav");
    std::rename(Sox("plain.wav", {"-r", "8000", "-c", "1", "-b", "16"}, "0.1").c_str(),
                path.c_str());
    const std::string shown = Path("take\\n\\033[31mforged: sound.wav");
    const RunResult check = RunPcmHost({"info", "--check", path});
    EXPECT_EQ(check.out, shown + ": sound\n");
    const RunResult info = RunPcmHost({"info", path});
    EXPECT_NE(info.out.find("File:         " + shown + "\n"), std::string::npos) << info.out;
    const RunResult missing = RunPcmHost({"info", path + "\t2"});
    EXPECT_EQ(missing.err, "pcmhost: cannot read " + shown + "\\t2: No such file or directory\n");
    const nlohmann::json json = InfoJson(path);
    EXPECT_EQ(json["path"], path) << "JSON text keeps every UTF-8 name exactly";
    EXPECT_TRUE(json["path_hex"].is_null());
}

// info --check: a line and an exit status per question a user asks of a file: is it
// damaged, and does it fit the target format as it is.
TEST_F(InfoFileTest, CheckAnswersWithOneLinePerFileAndTheExitStatus) {
    const std::string dvd = Sox("dvd.wav", {"-r", "48000", "-c", "2", "-b", "16"}, "0.5");
    const std::string cd = Sox("cd.flac", {"-r", "44100", "-c", "2", "-b", "24"}, "3");
    const std::string whole = ReadFile(dvd);
    WriteFile(Path("cut.wav"), whole.substr(0, whole.size() / 2));
    const std::string flac = ReadFile(cd);
    WriteFile(Path("cut.flac"), flac.substr(0, flac.size() / 3));
    WriteFile(Path("notes.txt"), "not audio\n");
    const std::string six = Sox("six.wav", {"-r", "48000", "-c", "6", "-b", "16"}, "0.1");
    // Compressed encodings, whose blocks are no frame of samples.
    const std::string ima = Sox("ima.wav", {"-r", "22050", "-c", "2", "-e", "ima-adpcm"}, "0.5");
    const std::string gsm = Sox("gsm.wav", {"-r", "8000", "-c", "1", "-e", "gsm-full-rate"}, "0.5");
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        std::vector<std::string> lines;
    };
    for (const Case& c : {
             Case{{dvd, cd}, 0, {dvd + ": sound", cd + ": sound"}},
             Case{
                 {dvd, Path("cut.wav")},
                 1,
                 {dvd + ": sound", Path("cut.wav") + ": damaged: truncated: the header describes"}},
             Case{{ima, gsm}, 0, {ima + ": sound", gsm + ": sound"}},
             Case{{Path("cut.flac")}, 1, {Path("cut.flac") + ": damaged: "}},
             Case{{Path("notes.txt")}, 1, {Path("notes.txt") + ": damaged: cannot read it: "}},
             // A file that cannot be reached is not known to be damaged.
             Case{{Path("missing.wav"), dvd},
                  1,
                  {Path("missing.wav") + ": not checked: No such file or directory",
                   dvd + ": sound"}},
             Case{{dir}, 1, {dir + ": not checked: Is a directory"}},
             Case{{"--format", "dvd", dvd}, 0, {dvd + ": sound, fits MPEG2-DVD"}},
             Case{{"--format", "dvd", dvd, cd},
                  1,
                  {dvd + ": sound, fits MPEG2-DVD",
                   cd + ": sound, does not fit MPEG2-DVD: 44100 Hz, FLAC 24-bit, stereo; MPEG2-DVD "
                        "allows channels Stereo; sample size 16 bit; sample rate 48 kHz"}},
             Case{{"--format", "dvd", six},
                  1,
                  {six + ": sound, does not fit MPEG2-DVD: 48000 Hz, 16-bit, 6 channels; MPEG2-DVD "
                         "allows"}},
         }) {
        std::vector<std::string> args{"info", "--check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = RunPcmHost(args);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < run.out.size();) {
            const std::size_t end = run.out.find('\n', start);
            lines.push_back(run.out.substr(start, end - start));
            start = end == std::string::npos ? run.out.size() : end + 1;
        }
        ASSERT_EQ(lines.size(), c.lines.size()) << run.out;
        for (std::size_t index = 0; index < lines.size(); ++index) {
            EXPECT_EQ(lines[index].rfind(c.lines[index], 0), 0u) << lines[index];
        }
    }
    // libsndfile's sentence ends inside the line, without its full stop.
    EXPECT_EQ(RunPcmHost({"info", "--check", Path("notes.txt")}).out,
              Path("notes.txt") + ": damaged: cannot read it: Format not recognised\n");
}

TEST_F(InfoFileTest, CheckReadsStandardInputAndSaysItInJson) {
    const std::string dvd = Sox("dvd.wav", {"-r", "48000", "-c", "2", "-b", "16"}, "0.5");
    const RunResult piped = RunPcmHost({"info", "--check", "-"}, ReadFile(dvd));
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(piped.out, "standard input: sound\n");
    const RunResult cut = RunPcmHost({"info", "--check", "-"}, ReadFile(dvd).substr(0, 1000));
    EXPECT_EQ(cut.exitStatus, 1) << cut.out;

    const std::string cd = Sox("cd.wav", {"-r", "44100", "-c", "2", "-b", "16"}, "0.5");
    const RunResult run = RunPcmHost({"info", "--check", "--json", "--format", "dvd", cd});
    EXPECT_EQ(run.exitStatus, 1) << run.err;  // DVD takes 48 kHz only
    const nlohmann::json json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["kind"], "check");
    EXPECT_EQ(json["target_format"]["alias"], "dvd");
    EXPECT_EQ(json["files"], 1);
    EXPECT_EQ(json["sound"], 1);
    EXPECT_EQ(json["fit"], 0);
    EXPECT_EQ(json["results"][0]["fits"], false);
    EXPECT_EQ(json["results"][0]["file"]["sample_rate"], 44100);
}

// A FIFO named on the command line is read once and checked as standard input on a
// pipe is. The writer waits for pcmhost's open; opening the FIFO for reading and
// writing afterwards frees a writer that pcmhost never met. One that cannot be spooled
// (no TMPDIR) is reported as not checked, and the files after it are checked.
TEST_F(InfoFileTest, CheckReadsANamedFifoOnceAsItReadsAPipe) {
    // Smaller than a pipe's buffer, so that a writer freed that way is not held again.
    const std::string dvd = Sox("dvd.wav", {"-r", "48000", "-c", "2", "-b", "16"}, "0.1");
    WriteFile(Path("cut.wav"), ReadFile(dvd).substr(0, 1000));
    const std::string noFolder =
        "cannot make a temporary file in " + Path("gone") + ": No such file or directory";
    struct Case {
        const char* file;
        std::vector<std::string> options;
        int exitStatus;
        std::string out;
        std::string environment = "";  // before the command
        std::string after = "";        // files checked after the FIFO
    };
    for (const Case& c :
         {Case{"dvd.wav", {}, 0, "fifo: sound\n"},
          Case{"cut.wav", {}, 1, "fifo: damaged: truncated: the header describes 19200 data bytes"},
          Case{"dvd.wav", {"--format", "dvd"}, 0, "fifo: sound, fits MPEG2-DVD\n"},
          Case{"dvd.wav",
               {},
               1,
               "fifo: not checked: " + noFolder + "\ndvd.wav: sound\n",
               "TMPDIR=" + Path("gone") + " ",
               " dvd.wav"},
          Case{"dvd.wav",
               {"--format", "dvd"},
               1,
               "fifo: not checked: " + noFolder + "\ndvd.wav: sound, fits MPEG2-DVD\n",
               "TMPDIR=" + Path("gone") + " ",
               " dvd.wav"}}) {
        std::string options;
        for (const std::string& option : c.options) options += " " + option;
        const RunResult run =
            RunShell(std::string("rm -f fifo && mkfifo fifo && { cat ") + c.file +
                         " > fifo & } && " + c.environment + "\"$PCMHOST\" info --check" + options +
                         " fifo" + c.after + "; status=$?; exec 3<>fifo; wait; exit $status",
                     dir);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.file << ": " << run.out << run.err;
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out << run.err;
        EXPECT_EQ(run.err, "") << run.out;
    }
    // The JSON says which file was not checked, in English, and still reports the rest.
    const RunResult unchecked =
        RunShell("rm -f fifo && mkfifo fifo && { cat dvd.wav > fifo & } && TMPDIR=" + Path("gone") +
                     " \"$PCMHOST\" info --check --json --language de fifo dvd.wav; status=$?; "
                     "exec 3<>fifo; wait; exit $status",
                 dir);
    EXPECT_EQ(unchecked.exitStatus, 1) << unchecked.err;
    const nlohmann::json report = nlohmann::json::parse(unchecked.out);
    ASSERT_EQ(report["results"].size(), 2u);
    EXPECT_EQ(report["results"][0]["path"], "fifo");
    EXPECT_EQ(report["results"][0]["checked"], false);
    EXPECT_EQ(report["results"][0]["sound"], false);
    EXPECT_EQ(report["results"][0]["problem"], noFolder);
    EXPECT_TRUE(report["results"][0]["file"].is_null());
    EXPECT_EQ(report["results"][1]["checked"], true);
    EXPECT_EQ(report["results"][1]["sound"], true);
    EXPECT_EQ(report["files"], 2);
    EXPECT_EQ(report["sound"], 1);
    const RunResult json = RunShell(
        "cat dvd.wav > fifo & \"$PCMHOST\" info --check --json fifo; status=$?; exec 3<>fifo; "
        "wait; exit $status",
        dir);
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    const nlohmann::json check = nlohmann::json::parse(json.out);
    EXPECT_EQ(check["results"][0]["path"], "fifo");
    EXPECT_EQ(check["results"][0]["file"]["frames"], 4800);
}

// Standard input is checked from a spool: one held in memory and one past the spool's
// memory (8 MiB), which goes to a file in TMPDIR, are read whole; without that folder
// standard input is not checked and the folder is named.
TEST_F(InfoFileTest, CheckSpoolsStandardInputOfAnySizeAndNamesAMissingTemporaryFolder) {
    Sox("small.wav", {"-r", "48000", "-c", "2", "-b", "16"}, "0.5");
    Sox("large.wav", {"-r", "48000", "-c", "2", "-b", "16"}, "50");  // 9.6 MB
    for (const std::string file : {"small.wav", "large.wav"}) {
        const RunResult piped = RunShell("cat " + file + " | \"$PCMHOST\" info --check -", dir);
        EXPECT_EQ(piped.exitStatus, 0) << file << ": " << piped.err;
        EXPECT_EQ(piped.out, "standard input: sound\n") << file;
        const RunResult missing =
            RunShell("TMPDIR=" + Path("gone") + " \"$PCMHOST\" info --check - < " + file, dir);
        EXPECT_EQ(missing.exitStatus, 1) << file;
        EXPECT_EQ(missing.out, "standard input: not checked: cannot make a temporary file in " +
                                   Path("gone") + ": No such file or directory\n")
            << file;
        EXPECT_EQ(missing.err, "") << file;
    }
    // Cut past the spool's memory: the spooled file is as long as what arrived.
    const RunResult cut = RunShell("head -c 9000000 large.wav | \"$PCMHOST\" info --check -", dir);
    EXPECT_EQ(cut.exitStatus, 1) << cut.err;
    EXPECT_EQ(cut.out,
              "standard input: damaged: truncated: the header describes 9600000 data bytes, "
              "the file holds 8999956\n");
}

TEST_F(InfoFileTest, SeveralFilesAreDescribedInTurnAndFormatWithoutCheckIsRefused) {
    const std::string a = Sox("a.wav", {"-r", "48000", "-c", "2", "-b", "16"}, "0.5");
    const std::string b = Sox("b.wav", {"-r", "44100", "-c", "1", "-b", "24"}, "0.5");
    const RunResult both = RunPcmHost({"info", a, b});
    EXPECT_EQ(both.exitStatus, 0) << both.err;
    EXPECT_NE(both.out.find("File:         " + a + "\n"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("\n\nFile:         " + b + "\n"), std::string::npos) << both.out;
    const nlohmann::json list = nlohmann::json::parse(RunPcmHost({"info", "--json", a, b}).out);
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), 2u);

    const RunResult format = RunPcmHost({"info", a, "--format", "dvd"});
    EXPECT_EQ(format.exitStatus, 2);
    EXPECT_NE(format.err.find("needs --check"), std::string::npos) << format.err;
}

}  // namespace
}  // namespace E2E
