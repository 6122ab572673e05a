// pcmhost encode when something refuses or fails: the status, the one-line reason,
// and no output file left behind.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

// One row pairs a target format with the layout of raw audio. The test both generates bytes of
// that layout and describes them to pcmhost, so rate, bits and channels are the only source of the
// frame size.
struct RuleCase {
    const char* name;
    const char* format;
    int rate;
    int bits;
    int channels;
    const char* refusal;  // "" when the format takes the audio
};

// GoogleTest prints a failing parameter with this operator; without it the report would show the
// struct's raw bytes instead of the case's name.
std::ostream& operator<<(std::ostream& out, const RuleCase& c) { return out << c.name; }

class FormatRules : public ScratchDirTest, public ::testing::WithParamInterface<RuleCase> {};

// One body serves both outcomes: the refusal text in the row decides whether the run must succeed
// with a readable file or fail with the codec's message and no file.
TEST_P(FormatRules, RefusedAudioExitsOneWithTheCodecsMessageAndNoFile) {
    const RuleCase& c = GetParam();
    const std::string output = Path("out.wav");
    // Bytes per frame: 24-bit stereo gives 24 / 8 * 2 = 6, so 600 bytes go in for 100 frames. The
    // division comes first, so bits has to be a multiple of 8, and the input always ends on a
    // whole frame.
    const std::size_t frameBytes = static_cast<std::size_t>(c.bits / 8 * c.channels);
    // The noise on standard input has no header, so the rate, sample size and channels reach the
    // codec only through these options. They describe the input here and ask for no conversion,
    // which would hide the refusal.
    const RunResult run = RunPcmHost(
        {"encode", "-", "-o", output, "--format", c.format, "--rate", std::to_string(c.rate),
         "--bits", std::to_string(c.bits), "--channels", std::to_string(c.channels)},
        PseudoRandomBytes(frameBytes * 100, 1));
    // An accepted row has to return here, because the checks below expect status 1 and a missing
    // file.
    if (*c.refusal == '\0') {
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // Only that libsndfile can open the result is checked; the samples are left to other
        // tests.
        EXPECT_TRUE(ReadWithSndfile(output).opened);
        return;
    }
    EXPECT_EQ(run.exitStatus, 1);
    // The step that failed, its status code and the codec's sentence must follow one another
    // directly. A search, not an equality, lets the host add text before or after them.
    EXPECT_NE(run.err.find(std::string("pcmhost: StartEncoding failed (0x40030001): ") + c.refusal),
              std::string::npos)
        << run.err;
    // The refusal comes from StartEncoding, so neither an empty file nor a bare header may remain
    // at the output path.
    EXPECT_FALSE(Exists(output));
}

// The two DVD refusals each differ from DvdTakes48kStereo16 in one value, 44100 for 48000 or 24
// for 16, so each message can come from one rule only. 4294967295 is the largest 32-bit number;
// the next one, 4294967296, is a usage error in UsageErrors below.
INSTANTIATE_TEST_SUITE_P(
    TargetFormats, FormatRules,
    ::testing::Values(RuleCase{"DvdRefuses44100", "dvd", 44100, 16, 2,
                               "Invalid Audio sample rate(44100) for the format MPEG2-DVD."},
                      RuleCase{"DvdRefuses24Bit", "dvd", 48000, 24, 2,
                               "Invalid Audio sample size(24) for the format MPEG2-DVD."},
                      RuleCase{"VcdRefusesMono", "vcd", 44100, 16, 1,
                               "Invalid Audio channel(1) for the format MPEG1-VCD."},
                      RuleCase{"BluRayByNumberRefuses96k", "8", 96000, 16, 2,
                               "Invalid Audio sample rate(96000) for the format H.264 Blu-ray."},
                      RuleCase{"DvdTakes48kStereo16", "dvd", 48000, 16, 2, ""},
                      RuleCase{"AnyTakes96kMono24", "any", 96000, 24, 1, ""},
                      // A number the codec has no rules for applies none.
                      RuleCase{"UnlistedNumberTakes44100Mono24", "7", 44100, 24, 1, ""},
                      RuleCase{"LargestNumberTakes8000Mono8", "4294967295", 8000, 8, 1, ""}),
    ByName());

// The args go between the subcommand and the output options; input is what pcmhost reads on
// standard input, and it stays empty for the generated tone.
struct FullDiskCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
};

std::ostream& operator<<(std::ostream& out, const FullDiskCase& c) { return out << c.name; }

// Needs no scratch folder, since the output is a device that fails each write with "no space
// left".
class FullDevice : public ::testing::TestWithParam<FullDiskCase> {};

// The tone goes out in one large buffer, whose write fails at once; a few raw bytes
// fit the codec's stream buffer and fail only as the file is finished, which the
// codec cannot report, so the host must see it for itself.
TEST_P(FullDevice, WritingToDevFullFailsAndLeavesTheDevice) {
    const FullDiskCase& c = GetParam();
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", "/dev/full", "--exact-path"});
    const RunResult run = RunPcmHost(args, c.input);
    // Status 1 marks a failure while running; 2 is kept for command lines that are wrong in
    // themselves, as UsageErrors checks.
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("pcmhost: "), std::string::npos) << run.err;
    // The summary may be printed only once the file is known to be complete. For the small input
    // that is after the finish, so a summary printed any earlier would show up here.
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
    struct stat status {};
    // Elsewhere a failed encode leaves no output file. Here the same cleanup must spare the path:
    // removing it would delete the device node for the whole system, given the rights to do so,
    // and a regular file in its place would fail the S_ISCHR check.
    ASSERT_EQ(stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FullDevice,
    ::testing::Values(FullDiskCase{"LargeBuffer", {}, ""},
                      FullDiskCase{"SmallInput", {"--raw", "-"}, std::string(100, '\1')}),
    ByName());

class InputRefused : public ScratchDirTest {};

// Neither --channels nor --fit is given, so nothing asks for a downmix and the three channels must
// be refused.
TEST_F(InputRefused, MoreThanTwoChannelsExitsOneWithoutOutput) {
    // libsndfile takes rate, channels and format from this struct when it opens a file for
    // writing, so all three are set before sf_open.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 3;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* writer = sf_open(Path("surround.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(writer, nullptr) << sf_strerror(nullptr);
    // The vector counts samples but sf_writef_short counts frames: 3 * 480 samples are 480 frames,
    // 10 ms at 48 kHz.
    const std::vector<short> silence(3 * 480, 0);
    sf_writef_short(writer, silence.data(), 480);
    // Closing completes the header, so it must come before pcmhost reads the file.
    sf_close(writer);

    const RunResult run = RunPcmHost({"encode", Path("surround.wav"), "-o", Path("out.wav")});
    EXPECT_EQ(run.exitStatus, 1);
    ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("3 channels"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(Path("out.wav")));
}

TEST_F(InputRefused, UndecodableInputExitsOneWithoutOutput) {
    WriteFile(Path("notes.txt"), "not audio at all\n");
    const RunResult run = RunPcmHost({"encode", Path("notes.txt"), "-o", Path("out.wav")});
    EXPECT_EQ(run.exitStatus, 1);
    ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("cannot decode"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(Path("out.wav")));
}

// A FLAC cut in the middle of its frames: the count the refusal gives is the frames
// that decode, as info --check counts them, whatever the size of the reads.
TEST_F(InputRefused, ACutFlacIsRefusedWithTheFramesThatDecode) {
    // 3.0 seconds at 48000 Hz are 144000 frames, the number the refusal below must quote; change
    // one and the other has to follow.
    WriteTone(Path("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 3.0, 440.0, 0.5);
    const std::string whole = ReadFile(Path("whole.flac"));
    // The cut removes the last third of the bytes and keeps the header at the start, which still
    // promises the full frame count.
    WriteFile(Path("cut.flac"), whole.substr(0, whole.size() * 2 / 3));
    const RunResult check = RunPcmHost({"info", "--check", Path("cut.flac")});
    const std::size_t at = check.out.find("cut short: ");
    ASSERT_NE(at, std::string::npos) << check.out;
    // "cut short: " is 11 characters long, so the number starts at + 11 and runs to the next
    // space. With the phrase at 20 and that space at 36, the length is 36 - 20 - 11 = 5 digits.
    const std::string decoded = check.out.substr(at + 11, check.out.find(' ', at + 11) - at - 11);
    // Taken as bytes of 16-bit stereo, 4 to a frame, the first size holds all 144000 frames
    // (576000 bytes) at once, while the second holds 1024. A count rounded to whole buffers would
    // differ between them.
    for (const char* buffer : {"1048576", "4096"}) {
        SCOPED_TRACE(buffer);
        const RunResult run =
            RunPcmHost({"encode", Path("cut.flac"), "-o", Path("out.wav"), "--buffer", buffer});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find("promises 144000 frames, but only " + decoded + " could be read"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(Exists(Path("out.wav")));
    }
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* mentions;
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.name; }

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// A usage error stops before any work: one line on standard error, and nothing on standard output
// that a pipe could take for a result.
TEST_P(UsageErrors, ExitTwoWithOneLine) {
    const UsageCase& c = GetParam();
    const RunResult run = RunPcmHost(c.args);
    EXPECT_EQ(run.exitStatus, 2);
    ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// Matched as one piece, so the message must list every name in this order. A format added, renamed
// or moved in pcmhost fails each row that uses it until this text follows.
constexpr const char* kAllNames =
    "mpeg1, vcd, mpeg2, svcd, dvd, h264-bd, h264-bd-alt, mpeg2-bd, mpeg2-bd-alt, any";

// 4294967296 is 2 to the power 32 and would wrap to 0 in 32 bits, so it has to be refused while
// still text. The missing files would give status 1 if they were opened, so status 2 shows that
// the format is resolved first.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    ::testing::Values(
        UsageCase{"InfoBadFormatName", {"info", "--format", "dvdx"}, kAllNames},
        UsageCase{"EncodeBadFormatName", {"encode", "--format", "laserdisc"}, kAllNames},
        UsageCase{"FormatNumberBeyond32Bits", {"info", "--format", "4294967296"}, kAllNames},
        // --format is resolved while the command line is parsed, before any file is read.
        UsageCase{"InfoFileBadFormatName", {"info", "missing.wav", "--format", "dvdx"}, kAllNames},
        UsageCase{
            "BatchBadFormatName",
            {"encode", "missing1.wav", "missing2.wav", "--output-dir", "out", "--format", "x"},
            kAllNames},
        UsageCase{
            "ThreeRawChannels", {"encode", "-", "-o", "x.wav", "--channels", "3"}, "--channels"},
        UsageCase{"TwelveBits", {"encode", "-", "-o", "x.wav", "--bits", "12"}, "--bits"},
        UsageCase{"StdinWithoutOutput", {"encode", "-"}, "-o"},
        UsageCase{"NoSubcommand", {}, "subcommand"}),
    ByName());

// What an input that cannot be used says: one line, the path once, the system's text
// where the system refused, no doubled punctuation.
struct InputMessageCase {
    // The status separates the two kinds of row: 2 where the command line is at fault, 1 where the
    // input, or the codec's answer to it, is.
    const char* name;
    std::vector<std::string> args;  // run in a folder holding folder/, bf/2.wav, a.raw
    int status;
    std::string line;  // the whole of standard error
};

std::ostream& operator<<(std::ostream& out, const InputMessageCase& c) { return out << c.name; }

class InputMessages : public ScratchDirTest,
                      public ::testing::WithParamInterface<InputMessageCase> {};

// pcmhost runs inside the scratch folder with relative paths, so messages quote them as typed and
// the expected text can be fixed, free of the folder's own name.
TEST_P(InputMessages, SayWhatIsWrongOnceOnOneLine) {
    const InputMessageCase& c = GetParam();
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("bf").c_str(), 0755), 0);
    WriteFile(Path("bf/2.wav"), "not audio at all\n");
    WriteFile(Path("a.raw"), PseudoRandomBytes(4000, 2));
    // Taken after the inputs are made and before the run, so that the comparison at the end sees
    // only what pcmhost did.
    const auto before = ChecksumsOf(dir);
    const RunResult run = RunPcmHost(c.args, {}, dir);
    EXPECT_EQ(run.exitStatus, c.status);
    // A batch's jobs print in the order they end.
    std::vector<std::string> lines = run.ErrLines();
    // The expected text goes through the same splitting as the real output, so both sides treat
    // line ends alike. Sorting then drops the order but not the count: a line printed twice still
    // fails.
    std::vector<std::string> expected = RunResult{0, {}, c.line}.ErrLines();
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    // Catches a sentence that kept its full stop when the host joined a further clause to it with
    // a semicolon.
    EXPECT_EQ(run.err.find(".;"), std::string::npos) << run.err;
    // A stray x.wav or an altered a.raw would change this result, so a refused run must leave the
    // folder's files as they were.
    EXPECT_EQ(ChecksumsOf(dir), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Inputs, InputMessages,
    ::testing::Values(
        InputMessageCase{"FolderDecoded", {"encode", "folder", "-o", "x.wav"}, 1,
                         "pcmhost: cannot read folder: Is a directory\n"},
        InputMessageCase{"FolderRaw", {"encode", "--raw", "folder", "-o", "x.wav"}, 1,
                         "pcmhost: cannot read folder: Is a directory\n"},
        InputMessageCase{"Missing", {"encode", "gone.wav", "-o", "x.wav"}, 1,
                         "pcmhost: cannot open gone.wav: No such file or directory\n"},
        InputMessageCase{"Undecodable", {"encode", "bf/2.wav", "-o", "x.wav"}, 1,
                         "pcmhost: cannot decode bf/2.wav: Format not recognised\n"},
        InputMessageCase{"RateNotANumber", {"encode", "a.raw", "-o", "x.wav", "--rate", "abc"}, 2,
                         "pcmhost: --rate: abc is not a whole number of Hz (see --help)\n"},
        InputMessageCase{"RateFractional", {"encode", "a.raw", "-o", "x.wav", "--rate", "44100.5"}, 2,
                         "pcmhost: --rate: 44100.5 is not a whole number of Hz (see --help)\n"},
        InputMessageCase{"RepairRateNotANumber", {"repair", "a.raw", "--rate", "abc", "--bits", "16", "--channels", "2"},
                         2, "pcmhost: --rate: abc is not a whole number of Hz (see --help)\n"},
        // Every whole-number option says a word that is no number apart from one out of
        // range or not offered.
        InputMessageCase{"BitsNotANumber", {"encode", "a.raw", "-o", "x.wav", "--bits", "abc"}, 2,
                         "pcmhost: --bits: abc is not a whole number (see --help)\n"},
        InputMessageCase{"ChannelsNotANumber", {"encode", "a.raw", "-o", "x.wav", "--channels", "2.0"}, 2,
                         "pcmhost: --channels: 2.0 is not a whole number (see --help)\n"},
        InputMessageCase{"BufferNotANumber", {"encode", "a.raw", "-o", "x.wav", "--buffer", "1e3"}, 2,
                         "pcmhost: --buffer: 1e3 is not a whole number (see --help)\n"},
        InputMessageCase{"JobsNotANumber", {"encode", "a.raw", "-o", "x.wav", "-j", "many"}, 2,
                         "pcmhost: --jobs: many is not a whole number (see --help)\n"},
        InputMessageCase{"RepairBitsNotANumber", {"repair", "a.raw", "--rate", "48000", "--bits", "x"}, 2,
                         "pcmhost: --bits: x is not a whole number (see --help)\n"},
        InputMessageCase{"StrictnessNotANumber", {"validate", "--strictness", "high"}, 2,
                         "pcmhost: --strictness: high is not a whole number (see --help)\n"},
        InputMessageCase{"SeedNotANumber", {"validate", "--seed", "-1"}, 2,
                         "pcmhost: --seed: -1 is not a whole number (see --help)\n"},
        InputMessageCase{"RepeatNotANumber", {"validate", "--repeat", "twice"}, 2,
                         "pcmhost: --repeat: twice is not a whole number (see --help)\n"},
        InputMessageCase{"BitsNotOffered", {"encode", "a.raw", "-o", "x.wav", "--bits", "12"}, 2,
                         "pcmhost: --bits: 12 not in {8,16,24,32} (see --help)\n"},
        InputMessageCase{"RateOutOfRange", {"encode", "a.raw", "-o", "x.wav", "--rate", "0"}, 2,
                         "pcmhost: --rate: Value 0 not in range 1 to 2147483647 (see --help)\n"},
        // The parser echoes what it refuses; a newline there must not start a line.
        InputMessageCase{"UnexpectedArgumentWithControls", {"validate", "odd\nline\x1b[2J"}, 2,
                         "pcmhost: The following argument was not expected: odd\\nline\\033[2J "
                         "(see --help)\n"},
        InputMessageCase{"BitsWithControls", {"encode", "a.raw", "-o", "x.wav", "--bits", "1\n6"}, 2,
                         "pcmhost: --bits: 1\\n6 is not a whole number (see --help)\n"},
        InputMessageCase{"RateNoFormatTakes", {"encode", "a.raw", "-o", "x.wav", "--rate", "2147483647"}, 1,
                         "pcmhost: StartEncoding failed (0x40030001): Invalid Audio sample rate(2147483647) "
                         "for the format MPEG2 (the codec's name for a target format it has no rules for); "
                         "it allows channels Mono, Stereo; sample size 8 bit, 16 bit, 20 bit, 24 bit, 32 bit; "
                         "sample rate 8 kHz, 11 kHz, 11.025 kHz, 16 kHz, 22 kHz, 22.05 kHz, 32 kHz, 44 kHz, "
                         "44.1 kHz, 48 kHz, 96 kHz; --fit converts the input to them\n"},
        // In a batch, a line that names its input gets no second name in front; two
        // workers failing at once each say their own reason.
        InputMessageCase{"UndecodableInABatch",
                         {"encode", "bf/2.wav", "folder", "--output-dir", "out", "-q", "-j2"}, 1,
                         "pcmhost: cannot decode bf/2.wav: Format not recognised\n"
                         "pcmhost: cannot read folder: Is a directory\n"
                         "pcmhost: 2 of 2 files failed:\n"
                         "  bf/2.wav  cannot decode bf/2.wav: Format not recognised\n"
                         "  folder    cannot read folder: Is a directory\n"}),
    ByName());
// clang-format on

struct ModuleCase {
    // The plugin is a std::string because some rows build the path from the source or library
    // folder; mentions is the part of the message that belongs to one failure alone.
    const char* name;
    std::string plugin;
    const char* mentions;
};

std::ostream& operator<<(std::ostream& out, const ModuleCase& c) { return out << c.name; }

class ModuleLoading : public ::testing::TestWithParam<ModuleCase> {};

// Both commands load the module, so each must report the same cause in a single line. The status
// is 1, not 2, because the command line is well formed and the module is what fails.
TEST_P(ModuleLoading, EachFailureHasItsOwnLine) {
    const ModuleCase& c = GetParam();
    const std::vector<std::vector<std::string>> commands = {
        {"info", "--plugin", c.plugin},
        {"encode", "--plugin", c.plugin, "-o", "/dev/null", "--exact-path"},
    };
    for (const auto& args : commands) {
        const RunResult run = RunPcmHost(args);
        EXPECT_EQ(run.exitStatus, 1) << args[0];
        ASSERT_EQ(run.ErrLines().size(), 1u) << args[0] << ": " << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << args[0] << ": " << run.err;
    }
}

// The rows follow the steps of loading, each getting one step further: the file is found, loads as
// a library, exports the entry point, the entry accepts, the codec is created. The last three need
// their libraries built into PCMAUDIO_LIB_DIR; without them the run stops at an earlier step and
// the expected text is missing.
INSTANTIATE_TEST_SUITE_P(
    Failures, ModuleLoading,
    ::testing::Values(
        ModuleCase{"Missing", "/nonexistent/PCMAudio.so", "plug-in module not found"},
        ModuleCase{"NotALibrary", std::string(PCMAUDIO_SOURCE_DIR) + "/CMakeLists.txt",
                   "cannot load plug-in module"},
        ModuleCase{"NoEntryPoint", std::string(PCMAUDIO_LIB_DIR) + "/liborxfoundation.so",
                   "has no entry point VGetCodecIterator"},
        ModuleCase{"EntryRefuses", std::string(PCMAUDIO_LIB_DIR) + "/e2e_refusing_entry.so",
                   "entry point VGetCodecIterator refused (0xC0010001)"},
        ModuleCase{"CodecRefuses", std::string(PCMAUDIO_LIB_DIR) + "/e2e_refusing_codec.so",
                   "codec refused: CreateCodec failed (0x40040003): This module makes no codecs."}),
    ByName());

}  // namespace
}  // namespace E2E
