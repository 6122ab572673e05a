// Many inputs in one run: every file that can be written is byte for byte what a lone
// encode of it writes, a file that fails is named with its cause and leaves nothing,
// names that would collide refuse the run before anything is written, and an
// interrupt finishes the files in progress and starts no more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

namespace fs = std::filesystem;

// Options of every run here: the DVD's rules, 16-bit samples without dither (so that
// each run gives the same bytes).
const std::vector<std::string> kCommonOptions = {"--format", "dvd", "--bits", "16", "--no-dither"};

struct InputSpec {
    std::string name;
    int format;  // libsndfile's; 0 for headerless 16-bit stereo at 48 kHz
    int rate;
    int channels;
};

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
constexpr int kFlac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int kFlac24 = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
constexpr int kAiff16 = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
constexpr int kAiff24 = SF_FORMAT_AIFF | SF_FORMAT_PCM_24;

// Eighteen files that the DVD's rules take once they are 16-bit.
const std::vector<InputSpec> kGoodInputs = {
    {"take01.wav", kWav16, 48000, 2},   {"take02.wav", kWav16, 48000, 1},
    {"take03.wav", kWav24, 48000, 2},   {"take04.wav", kWav24, 48000, 1},
    {"take05.flac", kFlac16, 48000, 2}, {"take06.flac", kFlac16, 48000, 1},
    {"take07.flac", kFlac24, 48000, 2}, {"take08.flac", kFlac24, 48000, 1},
    {"take09.aiff", kAiff16, 48000, 2}, {"take10.aiff", kAiff16, 48000, 1},
    {"take11.aiff", kAiff24, 48000, 2}, {"take12.aiff", kAiff24, 48000, 1},
    {"take13.raw", 0, 48000, 2},        {"take14.raw", 0, 48000, 2},
    {"take15.wav", kWav16, 48000, 2},   {"take16.flac", kFlac24, 48000, 2},
    {"take17.aiff", kAiff16, 48000, 2}, {"take18.wav", kWav24, 48000, 1},
};
// A CD-rate file, which the DVD's rules refuse, and a file that is no audio at all.
const InputSpec kRefusedInput = {"cdrate.flac", kFlac16, 44100, 2};
const std::string kCorruptInput = "broken.wav";

// A quarter second of a tone whose pitch differs from file to file.
void WriteInput(const std::string& path, const InputSpec& spec, int seed) {
    if (spec.format == 0) {
        WriteFile(path, PseudoRandomBytes(48000 / 4 * 4, static_cast<std::uint32_t>(seed)));
        return;
    }
    WriteTone(path, spec.format, spec.rate, spec.channels, 0.25, 200.0 + 37.0 * seed, 0.4);
}

std::string WavName(const std::string& input) {
    return fs::path(input).filename().replace_extension(".wav").string();
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class BatchEncodeTest : public ScratchDirTest {
protected:
    void SetUp() override {
        fs::create_directories(Path("in"));
        int seed = 1;
        for (const InputSpec& spec : kGoodInputs) {
            WriteInput(Path("in/" + spec.name), spec, seed++);
            good.push_back("in/" + spec.name);
        }
        WriteInput(Path("in/" + kRefusedInput.name), kRefusedInput, seed++);
        WriteFile(Path("in/" + kCorruptInput), "RIFF\x24\x00\x00\x00WAVEjunk that is not audio");
    }

    // The batch's inputs: the good ones with the two bad ones among them.
    std::vector<std::string> AllInputs() const {
        std::vector<std::string> inputs(good.begin(), good.begin() + 7);
        inputs.push_back("in/" + kCorruptInput);
        inputs.insert(inputs.end(), good.begin() + 7, good.begin() + 13);
        inputs.push_back("in/" + kRefusedInput.name);
        inputs.insert(inputs.end(), good.begin() + 13, good.end());
        return inputs;
    }

    RunResult Batch(const std::vector<std::string>& args) const {
        return RunPcmHost(With(With({"encode"}, args), kCommonOptions), {}, dir);
    }

    std::vector<std::string> good;
};

TEST_F(BatchEncodeTest, WritesEveryGoodFileAsALoneEncodeDoesAndNamesTheBadOnes) {
    const RunResult batch = Batch(With(AllInputs(), {"-j", "4", "--output-dir", "out"}));
    EXPECT_EQ(batch.exitStatus, 1) << batch.err;

    fs::create_directories(Path("single"));
    for (const std::string& input : good) {
        SCOPED_TRACE(input);
        const RunResult single = RunPcmHost(
            With({"encode", input, "-o", "single/" + WavName(input)}, kCommonOptions), {}, dir);
        ASSERT_EQ(single.exitStatus, 0) << single.err;
        const std::string written = ReadFile(Path("out/" + WavName(input)));
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written, ReadFile(Path("single/" + WavName(input))));
        // And a reader of our own choosing sees the layout that was asked for.
        const SoundFileView view = ReadWithSndfile(Path("out/" + WavName(input)));
        ASSERT_TRUE(view.opened) << view.error;
        EXPECT_EQ(view.sampleRate, 48000);
        EXPECT_EQ(view.subtype, SF_FORMAT_PCM_16);
        EXPECT_GT(view.frames, 0);
        EXPECT_TRUE(Contains(batch.out, "Wrote out/" + WavName(input) + ":"));
    }
    for (const std::string& bad : {kCorruptInput, kRefusedInput.name}) {
        EXPECT_FALSE(Exists(Path("out/" + WavName(bad)))) << bad;
    }
    EXPECT_TRUE(Contains(batch.err, "2 of 20 files failed")) << batch.err;
    // The table: each bad input on a line of its own with its cause.
    bool refusalListed = false;
    bool corruptionListed = false;
    for (const std::string& line : batch.ErrLines()) {
        if (line.rfind("  in/" + kRefusedInput.name, 0) == 0) {
            refusalListed = Contains(line, "Invalid Audio sample rate(44100)");
        }
        if (line.rfind("  in/" + kCorruptInput, 0) == 0)
            corruptionListed = Contains(line, "cannot");
    }
    EXPECT_TRUE(refusalListed) << batch.err;
    EXPECT_TRUE(corruptionListed) << batch.err;
}

TEST_F(BatchEncodeTest, JsonGivesEachFilesResult) {
    const RunResult batch = Batch(With(AllInputs(), {"-j", "3", "--output-dir", "out", "--json"}));
    EXPECT_EQ(batch.exitStatus, 1) << batch.err;
    const nlohmann::json report = nlohmann::json::parse(batch.out);
    EXPECT_EQ(report["files"], 20);
    EXPECT_EQ(report["written"], 18);
    EXPECT_EQ(report["failed"], 2);
    EXPECT_EQ(report["workers"], 3);
    ASSERT_EQ(report["results"].size(), 20u);
    for (const nlohmann::json& result : report["results"]) {
        const std::string input = result["input"];
        SCOPED_TRACE(input);
        const bool bad = Contains(input, kCorruptInput) || Contains(input, kRefusedInput.name);
        EXPECT_EQ(result["status"], bad ? "failed" : "written");
        EXPECT_EQ(result["exit_status"], bad ? 1 : 0);
        EXPECT_EQ(result["error"].is_null(), !bad);
        EXPECT_EQ(result["output"], "out/" + WavName(input));
        if (!bad) {
            EXPECT_EQ(result["file_bytes"], fs::file_size(Path("out/" + WavName(input))));
            EXPECT_EQ(result["sample_rate"], 48000);
            EXPECT_EQ(result["sample_size"], 16);
        }
    }
}

// Two names that differ only in bytes that are no UTF-8 read alike as JSON text; the
// "_hex" fields keep them apart. A newline in a name shows as \n, so that it cannot
// start a line of its own.
TEST_F(BatchEncodeTest, NamesThatAreNoUtf8OrHoldControlsStayDistinctAndOnTheirLines) {
    fs::create_directories(Path("odd"));
    const std::vector<std::string> inputs = {"odd/a\xff.wav", "odd/a\xfe.wav",
                                             "odd/line\nforged.wav", "odd/cut\n\x1b[2Jshort.wav"};
    for (const std::string& input : inputs) fs::copy_file(Path(good[0]), Path(input));
    WriteFile(Path(inputs[3]), "RIFF\x24\x00\x00\x00WAVEjunk that is not audio");

    const RunResult json = Batch(With(inputs, {"--output-dir", "out", "--json"}));
    const nlohmann::json report = nlohmann::json::parse(json.out);
    ASSERT_EQ(report["results"].size(), 4u);
    const auto& results = report["results"];
    EXPECT_EQ(results[0]["input"], results[1]["input"])
        << "the lossy text alone cannot tell them apart";
    EXPECT_EQ(results[0]["input_hex"], "6f64642f61ff2e776176");
    EXPECT_EQ(results[1]["input_hex"], "6f64642f61fe2e776176");
    EXPECT_EQ(results[0]["output_hex"], "6f75742f61ff2e776176");
    EXPECT_EQ(results[2]["input"], "odd/line\nforged.wav");
    EXPECT_TRUE(results[2]["input_hex"].is_null());
    EXPECT_TRUE(results[2]["output_hex"].is_null());
    EXPECT_EQ(results[2]["status"], "written");

    const RunResult text = Batch(With(inputs, {"--output-dir", "text"}));
    EXPECT_EQ(text.exitStatus, 1);
    EXPECT_TRUE(Contains(text.out, "Wrote text/line\\nforged.wav: ")) << text.out;
    EXPECT_TRUE(Contains(text.err, "  odd/cut\\n\\033[2Jshort.wav  ")) << text.err;
    for (const std::string& line : With(text.ErrLines(), {text.out})) {
        EXPECT_FALSE(Contains(line, "\x1b")) << line;
        EXPECT_NE(line.rfind("forged", 0), 0u) << line;
        EXPECT_NE(line.rfind("[2J", 0), 0u) << line;
    }
    EXPECT_EQ(CountOf(text.out, "\n"), 1u) << text.out;
}

// Each case: the inputs, and a file made before the run (a link to an output, say).
struct CollisionCase {
    std::string name;
    std::vector<std::string> inputs;
    bool hardLinkToOutput;  // in/link.wav is out/take01.wav under another name
    std::string said;
};

class BatchCollisionTest : public BatchEncodeTest,
                           public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(BatchCollisionTest, RefusesTheRunBeforeWritingAnything) {
    const CollisionCase& c = GetParam();
    fs::create_directories(Path("in/sub"));
    fs::copy_file(Path("in/take05.flac"), Path("in/sub/take01.flac"));
    fs::create_directories(Path("out"));
    const std::string before = "what was there before";
    WriteFile(Path("out/take01.wav"), before);
    if (c.hardLinkToOutput) fs::create_hard_link(Path("out/take01.wav"), Path("in/link.wav"));

    const RunResult batch = Batch(With(c.inputs, {"-j", "2", "--output-dir", "out"}));
    EXPECT_EQ(batch.exitStatus, 2) << batch.err;
    EXPECT_TRUE(Contains(batch.err, c.said)) << batch.err;
    EXPECT_TRUE(Contains(batch.err, "nothing was written")) << batch.err;
    EXPECT_EQ(ReadFile(Path("out/take01.wav")), before);
    std::vector<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(Path("out"))) {
        outputs.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(outputs, std::vector<std::string>{"take01.wav"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchCollisionTest,
    ::testing::Values(
        CollisionCase{
            "SameNameFromTwoFolders",
            {"in/take02.wav", "in/take01.wav", "in/sub/take01.flac"},
            false,
            "in/take01.wav and in/sub/take01.flac would both be written to out/take01.wav"},
        CollisionCase{"SameNameGivenTwice",
                      {"in/take01.wav", "in/take02.wav", "in/take01.wav"},
                      false,
                      "would both be written to out/take01.wav"},
        CollisionCase{"OutputIsAnotherInput",
                      {"in/take01.wav", "in/link.wav"},
                      true,
                      "which is in/link.wav, an input of the same run"}),
    ByName{});

// Standard output holds the run's results: a link in the folder that makes an output
// standard output would mix a WAV file with them and lose the rest, JSON and all.
TEST_F(BatchEncodeTest, AnOutputThatIsStandardOutputIsRefused) {
    fs::create_directories(Path("out"));
    fs::create_symlink("/dev/stdout", Path("out/take02.wav"));
    const auto before = ChecksumsOf(Path("in"));

    const RunResult batch =
        Batch({"in/take01.wav", "in/take02.wav", "-j", "2", "--json", "--output-dir", "out"});

    EXPECT_EQ(batch.exitStatus, 2) << batch.err;
    EXPECT_EQ(batch.out, "");
    EXPECT_TRUE(Contains(batch.err,
                         "in/take02.wav would be written to out/take02.wav, which is "
                         "standard output, where the run prints its results; "
                         "nothing was written"))
        << batch.err;
    EXPECT_FALSE(Exists(Path("out/take01.wav")));
    EXPECT_EQ(ChecksumsOf(Path("in")), before);
}

TEST_F(BatchEncodeTest, FailFastStartsNothingAfterTheFirstFailure) {
    const RunResult batch = Batch({"in/" + kCorruptInput, good[0], good[1], good[2], "-j", "1",
                                   "--fail-fast", "--output-dir", "out"});
    EXPECT_EQ(batch.exitStatus, 1) << batch.err;
    for (const std::string& input : {good[0], good[1], good[2]}) {
        EXPECT_FALSE(Exists(Path("out/" + WavName(input)))) << input;
    }
    EXPECT_TRUE(Contains(batch.err, "1 of 4 files failed")) << batch.err;
    EXPECT_TRUE(Contains(batch.err, "3 of 4 files were not started: --fail-fast")) << batch.err;

    // Without it, the others are written.
    const RunResult all =
        Batch({"in/" + kCorruptInput, good[0], good[1], good[2], "-j", "1", "--output-dir", "all"});
    EXPECT_EQ(all.exitStatus, 1) << all.err;
    for (const std::string& input : {good[0], good[1], good[2]}) {
        EXPECT_TRUE(Exists(Path("all/" + WavName(input)))) << input;
    }
}

// (Two names alone are INPUT OUTPUT.)
TEST_F(BatchEncodeTest, SeveralInputsNeedAFolder) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{good[0], good[1], good[2]},
          std::vector<std::string>{good[0], good[1], "-o", "one.wav"},
          std::vector<std::string>{good[0], "-", "--output-dir", "out"}}) {
        const RunResult batch = Batch(args);
        EXPECT_EQ(batch.exitStatus, 2) << batch.err;
        EXPECT_FALSE(Exists(Path("out"))) << batch.err;
        EXPECT_FALSE(Exists(Path("one.wav"))) << batch.err;
    }
    // -o DIR/ is the folder.
    const RunResult slash = Batch({good[0], good[1], "-o", "out/"});
    EXPECT_EQ(slash.exitStatus, 0) << slash.err;
    EXPECT_TRUE(Exists(Path("out/" + WavName(good[0]))));
    EXPECT_TRUE(Exists(Path("out/" + WavName(good[1]))));
}

// `pcmhost encode *.flac` in a folder of two files must not take the second for the
// output: two existing files that are not both input and WAV are refused as ambiguous,
// while an existing .wav after the input stays the output that -f replaces.
TEST_F(BatchEncodeTest, TwoExistingAudioFilesAreAmbiguousWithoutAFolder) {
    const std::string flac = Checksum(Path("in/take06.flac"));
    const RunResult ambiguous = Batch({"in/take05.flac", "in/take06.flac"});
    EXPECT_EQ(ambiguous.exitStatus, 2) << ambiguous.err;
    EXPECT_TRUE(Contains(ambiguous.err, "is ambiguous: --output-dir DIR encodes both"))
        << ambiguous.err;
    EXPECT_EQ(Checksum(Path("in/take06.flac")), flac);
    EXPECT_FALSE(Exists(Path("in/take05.wav")));

    const RunResult replaced = Batch({"in/take05.flac", "in/take02.wav", "-f"});
    EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
    const SoundFileView view = ReadWithSndfile(Path("in/take02.wav"));
    ASSERT_TRUE(view.opened) << view.error;
    EXPECT_EQ(view.channels, 2) << "take02.wav should now hold take05.flac's stereo audio";
}

// On a terminal (script(1) gives the run one) the running jobs and the total are
// drawn as live lines and erased again; the finished files' lines stay.
TEST_F(BatchEncodeTest, ATerminalShowsTheRunningFilesAndTheTotal) {
    std::string command = "exec " + PcmHostPath() + " encode";
    for (const std::string& input : {good[0], "in/" + kCorruptInput, good[4]})
        command += " " + input;
    command += " -j 2 --output-dir out";
    for (const std::string& option : kCommonOptions) command += " " + option;
    const RunResult run = RunProgram("script", {"-qec", command, "/dev/null"}, {}, dir);
    EXPECT_EQ(run.exitStatus, 1) << run.out;
    // script merges both streams into the terminal's output.
    EXPECT_TRUE(Contains(run.out, "0/3 files")) << run.out;
    EXPECT_TRUE(Contains(run.out, "3/3 files")) << run.out;
    EXPECT_TRUE(Contains(run.out, "  take01.wav ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "\033[J")) << run.out;  // the live lines erased
    EXPECT_TRUE(Contains(run.out, "Wrote out/take01.wav:")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Wrote out/take05.wav:")) << run.out;
    EXPECT_TRUE(Contains(run.out, "1 of 3 files failed")) << run.out;

    // Without a terminal: only the finished files' lines, no control sequences.
    const RunResult piped =
        Batch({good[0], "in/" + kCorruptInput, good[4], "-j", "2", "-f", "--output-dir", "out"});
    EXPECT_EQ(piped.exitStatus, 1) << piped.err;
    EXPECT_FALSE(Contains(piped.err + piped.out, "\033")) << piped.err;
    EXPECT_FALSE(Contains(piped.err, "files,")) << piped.err;
    EXPECT_EQ(piped.OutLines().size(), 2u) << piped.out;
}

// Each job writes through the single encode's temporary file: an existing output is
// kept unless -f, and a job that cannot replace it leaves it whole while the others
// are written.
TEST_F(BatchEncodeTest, AnExistingOutputStaysUnlessForced) {
    fs::create_directories(Path("out"));
    const std::string before = "an earlier take";
    WriteFile(Path("out/" + WavName(good[1])), before);

    const RunResult kept = Batch({good[0], good[1], good[2], "-j", "3", "--output-dir", "out"});
    EXPECT_EQ(kept.exitStatus, 1) << kept.err;
    EXPECT_EQ(ReadFile(Path("out/" + WavName(good[1]))), before);
    EXPECT_TRUE(Contains(kept.err, "exists; pass -f")) << kept.err;
    EXPECT_TRUE(Exists(Path("out/" + WavName(good[0]))));
    EXPECT_TRUE(Exists(Path("out/" + WavName(good[2]))));
    for (const auto& entry : fs::directory_iterator(Path("out"))) {
        EXPECT_EQ(entry.path().filename().string().find(".pcmhost-"), std::string::npos)
            << "temporary file left: " << entry.path();
    }

    const RunResult forced = Batch({good[0], good[1], good[2], "-f", "--output-dir", "out"});
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    const RunResult single =
        RunPcmHost(With({"encode", good[1], "-o", "single.wav"}, kCommonOptions), {}, dir);
    ASSERT_EQ(single.exitStatus, 0) << single.err;
    EXPECT_EQ(ReadFile(Path("out/" + WavName(good[1]))), ReadFile(Path("single.wav")));
}

// A run again with --skip-existing finishes what an earlier one left: sound outputs stay
// as they are (same bytes, same file), missing ones are written, and a cut one is an
// error that leaves it as it is, until -f asks for it to be encoded again.
TEST_F(BatchEncodeTest, SkipExistingFinishesWhatAnEarlierRunLeft) {
    const std::vector<std::string> inputs(good.begin(), good.begin() + 6);
    ASSERT_EQ(Batch(With({inputs[0], inputs[1], inputs[2]}, {"--output-dir", "out"})).exitStatus,
              0);
    const std::string cut = "out/" + WavName(inputs[2]);
    fs::resize_file(Path(cut), fs::file_size(Path(cut)) / 2);
    const std::map<std::string, std::string> before = ChecksumsOf(Path("out"));
    const auto inode = [this](const std::string& name) {
        struct stat status {};
        return stat(Path(name).c_str(), &status) == 0 ? status.st_ino : ino_t{0};
    };
    const ino_t firstInode = inode("out/" + WavName(inputs[0]));

    const RunResult resumed =
        Batch(With(inputs, {"--output-dir", "out", "--skip-existing", "--json"}));
    EXPECT_EQ(resumed.exitStatus, 1) << resumed.err;
    const nlohmann::json report = nlohmann::json::parse(resumed.out);
    EXPECT_EQ(report["skipped"], 2);
    EXPECT_EQ(report["written"], 3);
    EXPECT_EQ(report["failed"], 1);
    const std::vector<std::string> statuses = {"skipped", "skipped", "failed",
                                               "written", "written", "written"};
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        EXPECT_EQ(report["results"][index]["status"], statuses[index]) << inputs[index];
        EXPECT_EQ(report["results"][index]["exit_status"], statuses[index] == "failed" ? 1 : 0);
    }
    EXPECT_TRUE(Contains(report["results"][2]["error"], "exists but is not sound")) << resumed.err;
    EXPECT_TRUE(Contains(resumed.err, "2 of 6 files were skipped")) << resumed.err;
    for (const auto& [name, checksum] : before)
        EXPECT_EQ(Checksum(Path("out/" + name)), checksum) << name;
    EXPECT_EQ(inode("out/" + WavName(inputs[0])), firstInode);

    const RunResult forced = Batch(With(inputs, {"--output-dir", "out", "--skip-existing", "-f"}));
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_EQ(CountOf(forced.out, "Skipped out/"), 5u) << forced.out;
    EXPECT_TRUE(Contains(forced.out, "Wrote " + cut)) << forced.out;
    EXPECT_TRUE(Contains(forced.err, "5 of 6 files were skipped")) << forced.err;
    EXPECT_EQ(inode("out/" + WavName(inputs[0])), firstInode);
    fs::create_directories(Path("single"));
    for (const std::string& input : inputs) {
        const RunResult single = RunPcmHost(
            With({"encode", input, "-o", "single/" + WavName(input)}, kCommonOptions), {}, dir);
        ASSERT_EQ(single.exitStatus, 0) << single.err;
        EXPECT_EQ(ReadFile(Path("out/" + WavName(input))),
                  ReadFile(Path("single/" + WavName(input))))
            << input;
    }
}

// A dry run decides as the run does and writes nothing: each case's exit status and
// lines are those of the real run after it ("would write" for "Wrote"), and no file of
// the folder changes, no folder is made, until the real run.
struct DryRunCase {
    std::string name;
    std::vector<std::string> args;  // after "encode", with the common options
    int status;
    std::string says;  // in the dry run's output
};

std::ostream& operator<<(std::ostream& out, const DryRunCase& c) { return out << c.name; }

class DryRunTest : public BatchEncodeTest, public ::testing::WithParamInterface<DryRunCase> {};

TEST_P(DryRunTest, DecidesAsTheRunDoesAndWritesNothing) {
    const DryRunCase& c = GetParam();
    fs::create_directories(Path("taken"));
    WriteFile(Path("taken/take01.wav"), "an earlier take");
    // Files whose headers promise twice the frames they hold.
    for (const char* take : {"take01.wav", "take09.aiff"}) {
        const std::string whole = ReadFile(Path(std::string("in/") + take));
        WriteFile(Path(std::string("in/cut-") + take), whole.substr(0, whole.size() / 2));
    }
    fs::create_directory_symlink("nowhere", Path("dangling"));
    const std::map<std::string, std::string> before = ChecksumsOf(dir);
    const std::map<std::string, std::string> inputsBefore = ChecksumsOf(Path("in"));

    const RunResult dry = Batch(With(c.args, {"--dry-run"}));
    EXPECT_EQ(dry.exitStatus, c.status) << dry.err;
    EXPECT_TRUE(Contains(dry.out + dry.err, c.says)) << dry.out << dry.err;
    EXPECT_EQ(ChecksumsOf(dir), before);
    EXPECT_EQ(ChecksumsOf(Path("in")), inputsBefore);
    EXPECT_FALSE(Exists(Path("out")));
    EXPECT_FALSE(Exists(Path("new.wav")));

    const RunResult real = Batch(c.args);
    EXPECT_EQ(real.exitStatus, dry.exitStatus) << real.err;
    EXPECT_FALSE(Exists(Path("nowhere")));
    std::string expected = dry.out;
    for (std::size_t at; (at = expected.find("would write ")) != std::string::npos;) {
        expected.replace(at, 12, "Wrote ");
    }
    // Workers finish in any order.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> sorted;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) sorted.push_back(line);
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    if (!Contains(c.name, "Json")) {
        EXPECT_EQ(lines(real.out), lines(expected));
    }
    EXPECT_EQ(ChecksumsOf(Path("in")), inputsBefore);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, DryRunTest,
    ::testing::Values(
        DryRunCase{"OneFile", {"in/take03.wav", "-o", "new.wav"}, 0, "would write new.wav: "},
        DryRunCase{"Fitted", {"in/cdrate.flac", "-o", "new.wav", "--fit"}, 0,
                   "; converted from 44100 Hz, FLAC 16-bit, stereo (resampled)"},
        DryRunCase{"RefusedByTheCodec", {"in/cdrate.flac", "-o", "new.wav"}, 1,
                   "the codec would refuse 44100 Hz, 16-bit, stereo for MPEG2-DVD"},
        DryRunCase{"OutputExists", {"in/take01.wav", "-o", "taken/take01.wav"}, 1,
                   "taken/take01.wav exists; pass -f"},
        DryRunCase{"OutputIsTheInput", {"in/take01.wav", "-o", "in/take01.wav"}, 1,
                   "-f replaces it safely"},
        DryRunCase{"Logged", {"in/take01.wav", "-o", "new.wav", "--log", "take.log"}, 0, "would write new.wav: "},
        DryRunCase{"LogInAMissingFolder", {"in/take01.wav", "-o", "new.wav", "--log", "missing/take.log"}, 1,
                   "cannot open the log file missing/take.log: No such file or directory"},
        DryRunCase{"LogIsAFolder", {"in/take01.wav", "-o", "new.wav", "--log", "taken"}, 1,
                   "cannot open the log file taken: Is a directory"},
        DryRunCase{"BatchIntoANewFolder", {"in/take01.wav", "in/take05.flac", "in/take13.raw", "--output-dir", "out", "-j", "2"}, 0,
                   "would write out/take13.wav: "},
        DryRunCase{"BatchWithAFailure", {"in/take01.wav", "in/broken.wav", "--output-dir", "out"}, 1,
                   "1 of 2 files failed"},
        DryRunCase{"CutInput", {"in/cut-take01.wav", "-o", "new.wav"}, 1,
                   "cannot decode in/cut-take01.wav: it was cut short: its header promises "
                   "12000 frames, but only 5994 could be read"},
        DryRunCase{"BatchWithACutInput", {"in/take01.wav", "in/cut-take09.aiff", "--output-dir", "out"}, 1,
                   "cannot decode in/cut-take09.aiff: it was cut short"},
        DryRunCase{"BatchIntoADanglingLink", {"in/take01.wav", "in/take05.flac", "--output-dir", "dangling"}, 1,
                   "cannot use the output folder dangling: No such file or directory"},
        DryRunCase{"BatchBelowADanglingLink", {"in/take01.wav", "in/take05.flac", "--output-dir", "dangling/sub"}, 1,
                   "cannot use the output folder dangling/sub: No such file or directory"},
        DryRunCase{"BatchCollision", {"in/take01.wav", "in/take01.wav", "--output-dir", "out"}, 2,
                   "would both be written"},
        DryRunCase{"Json", {"in/take01.wav", "in/cdrate.flac", "--output-dir", "out", "--json"}, 1,
                   "\"would_write\": 1"}),
    ByName{});
// clang-format on

// A stream (standard output, a device) is written from a file in TMPDIR: a dry run
// into one finds a TMPDIR that cannot take it as the run does.
TEST_F(BatchEncodeTest, ADryRunIntoAStreamNeedsTheTemporaryFolder) {
    for (const char* destination : {"-", "/dev/null"}) {
        SCOPED_TRACE(destination);
        std::vector<RunResult> runs;
        for (const bool dry : {true, false}) {
            std::vector<std::string> args = {
                "TMPDIR=" + Path("missing"), PcmHostPath(), "encode", good[0], "-o", destination};
            args = With(args, kCommonOptions);
            if (dry) args.push_back("--dry-run");
            runs.push_back(RunProgram("env", args, {}, dir));
        }
        EXPECT_EQ(runs[1].exitStatus, 1) << runs[1].err;
        EXPECT_EQ(runs[0].exitStatus, runs[1].exitStatus) << runs[0].err;
        EXPECT_TRUE(Contains(runs[1].err, "cannot create a file in " + Path("missing")))
            << runs[1].err;
        EXPECT_EQ(runs[0].err, runs[1].err);
        EXPECT_EQ(runs[0].out, "");
    }
}

// The workers share the module, where one worker applying the target format makes
// every codec rebuild its option lists while another reads its own to fit its input.
// The preloaded library makes the two meet whenever they overlap (a rebuilt list is
// held empty until counted), so that a host that lets them overlap fails every run.
TEST_F(BatchEncodeTest, FittingWorkersNeverReadAnotherWorkersRebuild) {
#if PCMAUDIO_SANITIZED
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer runtime";
#endif
    std::vector<std::string> args = {
        "LD_PRELOAD=" + std::string(PCMAUDIO_LIB_DIR) + "/e2e_emptied_option_lists.so",
        PcmHostPath(),
        "encode",
        "-q",
        "--json",
        "--fit",
        "--format",
        "dvd",
        "-j",
        "4",
        "--output-dir",
        "out"};
    std::vector<std::string> inputs;
    for (int index = 0; index < 6; ++index) {
        inputs.push_back("in/cd" + std::to_string(index) + ".flac");
        WriteInput(Path(inputs.back()), kRefusedInput, 40 + index);
        args.push_back(inputs.back());
    }
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(Path("out"));
        const RunResult run = RunProgram("env", args, {}, dir);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const std::string& input : inputs) {
            const SoundFileView written = ReadWithSndfile(Path("out/" + WavName(input)));
            ASSERT_TRUE(written.opened) << input << ": " << written.error;
            EXPECT_EQ(written.sampleRate, 48000) << input;
        }
    }
}

// Two inputs are pipes that this test feeds and never closes: only the interrupt ends
// their jobs. Three more wait for a worker that never comes free.
TEST_F(BatchEncodeTest, InterruptFinishesTheRunningFilesAndStartsNoMore) {
    const std::vector<std::string> pipes = {"in/live1.raw", "in/live2.raw"};
    for (const std::string& name : pipes) ASSERT_EQ(mkfifo(Path(name).c_str(), 0600), 0);
    Child child(PcmHostPath(),
                With({"encode", pipes[0], pipes[1], good[12], good[13], good[0], "-j", "2",
                      "--output-dir", "out"},
                     kCommonOptions),
                dir);
    std::vector<int> writers;
    for (const std::string& name : pipes) {
        // Blocks until the job opens the pipe for reading.
        const int fd = open(Path(name).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        writers.push_back(fd);
    }
    // More than a pipe holds: once written, each job has fed samples to its codec.
    const std::string samples = PseudoRandomBytes(1 << 20, 7);
    for (const int fd : writers) {
        ASSERT_EQ(write(fd, samples.data(), samples.size()), static_cast<ssize_t>(samples.size()));
    }
    child.Kill(SIGINT);
    const RunResult result = child.Finish();
    for (const int fd : writers) close(fd);

    EXPECT_EQ(result.exitStatus, 128 + SIGINT) << result.err;
    for (const std::string& name : pipes) {
        SCOPED_TRACE(name);
        const SoundFileView view = ReadWithSndfile(Path("out/" + WavName(name)));
        ASSERT_TRUE(view.opened) << view.error << "\n" << result.err;
        EXPECT_GT(view.rawSamples.size(), 0u);
        EXPECT_LE(view.rawSamples.size(), samples.size());
        EXPECT_EQ(view.rawSamples, samples.substr(0, view.rawSamples.size()));
    }
    for (const std::string& input : {good[12], good[13], good[0]}) {
        EXPECT_FALSE(Exists(Path("out/" + WavName(input)))) << input;
    }
    EXPECT_TRUE(Contains(result.err, "3 of 5 files were not started: interrupted")) << result.err;
    EXPECT_TRUE(Contains(result.err, "2 files of streams were ended by the signal")) << result.err;
}

// The Ctrl-C that stops a batch ends the programs that write its pipes too, so a worker
// may see its pipe end before the signal's handler has run on another thread: it must
// still take the signal as the end of its stream, for raw samples and for a header
// that promised more. The pipes close right after the signal.
TEST_F(BatchEncodeTest, StreamsWhoseWritersEndWithTheSignalAreEndedByIt) {
    const std::string samples = PseudoRandomBytes(1 << 18, 9);
    WriteInput(Path("take.wav"), kGoodInputs[0], 9);
    const std::string wav = ReadFile(Path("take.wav"));
    const std::size_t audioAt = wav.find("data") + 8;
    ASSERT_LT(audioAt, wav.size() / 2);
    // A header, and half the audio it promises.
    const std::string cutWav = wav.substr(0, audioAt + (wav.size() - audioAt) / 8 * 4);
    struct Stream {
        std::string name;
        std::string sent;
        std::string recorded;  // the samples the output must hold
    };
    std::vector<Stream> streams;
    for (const char* name : {"in/live1.raw", "in/live2.raw", "in/live3.raw", "in/live4.raw"}) {
        streams.push_back({name, samples, samples});
    }
    for (const char* name : {"in/live5.wav", "in/live6.wav"}) {
        streams.push_back({name, cutWav, cutWav.substr(audioAt)});
    }
    std::vector<std::string> args = {"encode", "-j", std::to_string(streams.size()), "--output-dir",
                                     "out"};
    for (const Stream& stream : streams) {
        ASSERT_EQ(mkfifo(Path(stream.name).c_str(), 0600), 0);
        args.push_back(stream.name);
    }
    Child child(PcmHostPath(), With(args, kCommonOptions), dir);
    std::vector<int> writers;
    for (const Stream& stream : streams) {
        const int fd = open(Path(stream.name).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        writers.push_back(fd);
        ASSERT_EQ(write(fd, stream.sent.data(), stream.sent.size()),
                  static_cast<ssize_t>(stream.sent.size()));
    }
    // Every byte is taken before the signal: each recording is all of them.
    for (const int fd : writers) {
        for (int queued = 1; queued > 0;) {
            ASSERT_EQ(ioctl(fd, FIONREAD, &queued), 0);
            if (queued > 0) usleep(1000);
        }
    }
    child.Kill(SIGINT);
    for (const int fd : writers) close(fd);
    const RunResult result = child.FinishWithin(std::chrono::seconds(60));

    EXPECT_EQ(result.exitStatus, 128 + SIGINT) << result.err;
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.name);
        const SoundFileView view = ReadWithSndfile(Path("out/" + WavName(stream.name)));
        ASSERT_TRUE(view.opened) << view.error << "\n" << result.err;
        EXPECT_TRUE(view.rawSamples == stream.recorded) << view.rawSamples.size() << " bytes";
    }
    EXPECT_TRUE(Contains(
        result.err, std::to_string(streams.size()) + " files of streams were ended by the signal"))
        << result.err;
}

// A finished file stays, a running file with a known end is abandoned, a stream is
// ended and committed, the rest wait. The worker of in/held.raw can never finish: its
// destination is a FIFO without a reader. The other worker takes the FIFO input only
// once its first file is done, which the test sees when its open of the FIFO returns.
TEST_F(BatchEncodeTest, InterruptKeepsFinishedFilesAbandonsRunningOnesAndEndsStreams) {
    fs::create_directories(Path("out"));
    ASSERT_EQ(mkfifo(Path("out/held.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("in/live.raw").c_str(), 0600), 0);
    fs::copy_file(Path(good[12]), Path("in/held.raw"));
    const std::map<std::string, std::string> inputs = ChecksumsOf(Path("in"));
    Child child(PcmHostPath(),
                With({"encode", good[13], "in/held.raw", "in/live.raw", good[0], "-j", "2",
                      "--output-dir", "out"},
                     kCommonOptions),
                dir);
    const int writer = open(Path("in/live.raw").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string samples = PseudoRandomBytes(1 << 20, 8);
    ASSERT_EQ(write(writer, samples.data(), samples.size()), static_cast<ssize_t>(samples.size()));
    child.Kill(SIGTERM);
    const RunResult result = child.Finish();
    close(writer);

    EXPECT_EQ(result.exitStatus, 128 + SIGTERM) << result.err;
    EXPECT_EQ(ChecksumsOf(Path("in")), inputs);
    const RunResult single =
        RunPcmHost(With({"encode", good[13], "-o", "single.wav"}, kCommonOptions), {}, dir);
    ASSERT_EQ(single.exitStatus, 0) << single.err;
    EXPECT_EQ(ReadFile(Path("out/" + WavName(good[13]))), ReadFile(Path("single.wav")));
    EXPECT_TRUE(fs::is_fifo(Path("out/held.wav")));
    const SoundFileView live = ReadWithSndfile(Path("out/live.wav"));
    ASSERT_TRUE(live.opened) << live.error << "\n" << result.err;
    EXPECT_GT(live.rawSamples.size(), 0u);
    EXPECT_EQ(live.rawSamples, samples.substr(0, live.rawSamples.size()));
    EXPECT_FALSE(Exists(Path("out/" + WavName(good[0]))));
    EXPECT_TRUE(FilesStartingWith(Path("out"), "held.wav.pcmhost-").empty());
    EXPECT_TRUE(Contains(result.err,
                         "1 file was interrupted before it was finished; its output was "
                         "left as it was"))
        << result.err;
    EXPECT_TRUE(Contains(result.err, "1 file of a stream was ended by the signal")) << result.err;
    EXPECT_TRUE(Contains(result.err, "1 of 4 files were not started: interrupted")) << result.err;
    EXPECT_TRUE(Contains(result.out, "Wrote out/live.wav:")) << result.out;
    EXPECT_FALSE(Contains(result.out, "Wrote out/held.wav")) << result.out;
}

// A stream whose reader got part of its file when the signal came was not left as it
// was: the summary and the JSON count it apart. The reader takes the first MiB and then
// stalls, so the job is blocked writing to it when the signal comes.
TEST_F(BatchEncodeTest, AStreamCutByTheSignalIsNotCountedAsLeftAsItWas) {
    fs::create_directories(Path("out"));
    WriteFile(Path("in/long.raw"), PseudoRandomBytes(16 << 20, 31));
    ASSERT_EQ(mkfifo(Path("out/long.wav").c_str(), 0600), 0);
    Child child(PcmHostPath(),
                With({"encode", "in/long.raw", "--output-dir", "out", "--json"}, kCommonOptions),
                dir);
    const int reader = open(Path("out/long.wav").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string received = ReadAtLeast(reader, 1u << 20);
    ASSERT_GE(received.size(), 1u << 20);
    child.Kill(SIGTERM);
    const RunResult result = child.Finish();
    ReadToEnd(reader, &received);
    close(reader);

    EXPECT_EQ(result.exitStatus, 128 + SIGTERM) << result.err;
    EXPECT_LT(received.size(), std::size_t{(16 << 20) + 44});
    EXPECT_TRUE(Contains(result.err, "out/long.wav received " + std::to_string(received.size()) +
                                         " of 16777260 bytes, not a whole file"))
        << result.err;
    EXPECT_TRUE(
        Contains(result.err, "1 stream was cut by the signal; its reader received part of a file"))
        << result.err;
    EXPECT_FALSE(Contains(result.err, "left as they were")) << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["interrupted"], 1);
    EXPECT_EQ(report["cut_streams"], 1);
    EXPECT_EQ(report["results"][0]["status"], "interrupted");
}

}  // namespace
}  // namespace E2E
