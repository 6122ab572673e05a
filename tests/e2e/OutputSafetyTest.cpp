// pcmhost encode never loses, clobbers or misreports a file: every case runs against a
// folder whose files are checksummed before and after, so that a byte lost anywhere
// (input, an existing output, a link's target) fails the case.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

// Runs pcmhost through refusals, failures, signals and competing jobs, and compares the folder's
// checksums around each run. OutputSafety's set-up makes the files and stores their checksums in
// before; a case that adds files takes them again, runs the program and then calls
// ExpectUnchangedExcept with the names that may differ. That call looks only at files recorded in
// before, so a new output needs its own check. The derived fixtures reuse this for tables of
// refusals, short inputs and signals. Temporary files are recognised by the mark defined here.
constexpr const char* kTemporaryMark = ".pcmhost-";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Moves on by one character after a match, so overlapping ones count too: "aa" is found twice in
// "aaa". The cases compare the result with 1 to show that a message is neither missing nor
// repeated.
std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> TemporaryFiles(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& [name, sum] : ChecksumsOf(dir)) {
        if (Contains(name, kTemporaryMark)) found.push_back(name);
    }
    return found;
}

void WriteSoundFile(const std::string& path, int format, int channels,
                    const std::vector<double>& samples) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Values past full scale and NaN must reach the file as they are.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    sf_write_double(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// A folder with an input, a WAV made from it and a second file; every case states
// which files it expects to change and checks that no other did.
class OutputSafety : public ScratchDirTest {
protected:
    void SetUp() override {
        WriteFile(Path("take.raw"), input);
        ASSERT_EQ(RunPcmHost({"encode", "take.raw", "-o", "take.wav", "-q"}, {}, dir).exitStatus,
                  0);
        WriteFile(Path("keep.wav"), "not a WAV, but someone's file");
        before = ChecksumsOf(dir);
    }

    // Every file that existed is unchanged, except those named; no temporary file is
    // left.
    void ExpectUnchangedExcept(const std::vector<std::string>& changed = {}) {
        const auto after = ChecksumsOf(dir);
        // Walks the files recorded earlier, not those found now, so a file that has been added
        // since passes unnoticed.
        for (const auto& [name, sum] : before) {
            // A named file is left out altogether: it may change or even be gone, so the case has
            // to check its new content itself.
            if (std::find(changed.begin(), changed.end(), name) != changed.end()) continue;
            auto found = after.find(name);
            // Must be fatal, because the next line reads through the iterator.
            ASSERT_NE(found, after.end()) << name << " is gone";
            EXPECT_EQ(found->second, sum) << name << " changed";
        }
        // The message is built only when the check fails, so front() is not reached on an empty
        // list.
        EXPECT_TRUE(TemporaryFiles(dir).empty()) << TemporaryFiles(dir).front();
    }

    // 100000 frames of 16-bit stereo, 4 bytes each, 400000 bytes in all. Several cases rely on
    // these numbers, such as the short inputs and the sample count from sox.
    const std::string input = PseudoRandomBytes(100000 * 4, 21);
    std::map<std::string, std::string> before;
};

// The status must be pcmhost's own, so a script that tidies up afterwards saves it in s and exits
// with it.
struct RefusalCase {
    const char* name;
    std::string script;  // run with sh in the folder
    int status;
    const char* says;
    std::size_t lines = 1;  // of pcmhost's: a codec's refusal adds what the format allows
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class Refusals : public OutputSafety, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal says why once, changes nothing and leaves no file.
TEST_P(Refusals, ChangeNoFileAndSayWhyOnce) {
    const RefusalCase& c = GetParam();
    const RunResult run = RunShell(c.script, dir);
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    EXPECT_EQ(CountOf(run.err, c.says), 1u) << run.err;
    // Counts the program's message prefix, so an extra line fails even when its wording is new.
    // Most rows expect one; the two codec refusals expect two.
    EXPECT_EQ(CountOf(run.err, "pcmhost: "), c.lines) << run.err;
    EXPECT_FALSE(Contains(run.out, "Wrote")) << run.out;
    ExpectUnchangedExcept();
    // new.wav is not among the recorded files, so the check above cannot notice it.
    EXPECT_FALSE(Exists(Path("new.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"LogNamesTheOutput", "$PCMHOST encode take.raw -o take.wav -f --log take.wav",
                    1, "is the output itself"},
        RefusalCase{"LogNamesANewOutput", "$PCMHOST encode take.raw -o new --log new.wav", 1,
                    "is the output itself"},
        RefusalCase{"LogNamesTheInput", "$PCMHOST encode take.raw -o new.wav --log take.raw", 1,
                    "is the input itself"},
        RefusalCase{
            "LogNamesTheInputThroughALink",
            "ln -s take.raw alias.raw && $PCMHOST encode take.raw -o new.wav --log alias.raw; "
            "s=$?; rm alias.raw; exit $s",
            1, "is the input itself"},
        RefusalCase{"StandardInputIsTheOutput", "$PCMHOST encode - -o take.wav < take.wav", 1,
                    "-f replaces it safely"},
        RefusalCase{"OutputIsTheInput", "$PCMHOST encode take.wav", 1, "-f replaces it safely"},
        RefusalCase{"ExistingOutputWithoutForce", "$PCMHOST encode take.raw -o keep.wav", 1,
                    "pass -f (--force) to replace it"},
        RefusalCase{"RawOnAWav", "$PCMHOST encode --raw take.wav -o new.wav", 2,
                    "starts with a WAV (Microsoft) header"},
        RefusalCase{
            "RawOnAFlac",
            "sox -n -r 44100 -c 2 -b 24 in.flac synth 0.5 sine 440 && $PCMHOST encode --raw "
            "in.flac -o new.wav; s=$?; rm in.flac; exit $s",
            2, "starts with a FLAC (Free Lossless Audio Codec) header"},
        RefusalCase{"RawOnAWavFromStandardInput", "$PCMHOST encode --raw - -o new.wav < take.wav",
                    1, "starts with a WAV (Microsoft) header"},
        RefusalCase{"FolderForStandardInput", "mkdir -p sub && $PCMHOST encode - -o sub < take.raw",
                    2, "Is a directory"},
        RefusalCase{"CodecRefusal", "$PCMHOST encode take.raw -o new.wav --rate 44100 --format dvd",
                    1, "StartEncoding failed (0x40030001): Invalid Audio sample rate(44100)", 2},
        RefusalCase{"LogNamesTheTargetOfADanglingLink",
                    "ln -s new.wav link.wav && $PCMHOST encode take.raw -o link.wav --log new.wav; "
                    "s=$?; rm link.wav; exit $s",
                    1, "is the output itself"},
        RefusalCase{"StandardOutputClosed", "$PCMHOST encode take.raw -o - >&-", 2,
                    "standard output is closed"},
        // Names of the closed descriptor lead to the /dev/null that holds its number.
        RefusalCase{"StandardOutputClosedNamedAsDevStdout",
                    "$PCMHOST encode take.raw -o /dev/stdout >&-", 2, "standard output is closed"},
        RefusalCase{"StandardOutputClosedNamedByItsNumber",
                    "$PCMHOST encode take.raw -o /proc/self/fd/1 >&-", 2,
                    "standard output is closed"},
        RefusalCase{"StandardOutputClosedNamedThroughALink",
                    "ln -s /dev/fd/1 link.wav && $PCMHOST encode take.raw -o link.wav -f >&-; "
                    "s=$?; rm link.wav; "
                    "exit $s",
                    2, "standard output is closed"},
        RefusalCase{
            "StandardInputClosedNamedAsOutput", "$PCMHOST encode take.raw -o /dev/stdin <&-", 2,
            "/dev/stdin names standard descriptor 0, which was closed when pcmhost started"},
        // So do the log's, before any work: the log would go nowhere.
        RefusalCase{"LogOnClosedStandardOutput",
                    "$PCMHOST encode take.raw -o new.wav --log /dev/stdout >&-", 2,
                    "/dev/stdout names standard descriptor 1, which was closed when pcmhost "
                    "started"},
        RefusalCase{"LogOnClosedStandardOutputByItsNumber",
                    "$PCMHOST encode take.raw -o new.wav --log /proc/self/fd/1 >&-", 2,
                    "/proc/self/fd/1 names standard descriptor 1, which was closed"},
        RefusalCase{"LogOnClosedStandardOutputInABatch",
                    "$PCMHOST encode take.raw --output-dir od --log /dev/stdout >&-; s=$?; "
                    "test -e od && s=99; exit $s",
                    2, "/dev/stdout names standard descriptor 1, which was closed"},
        RefusalCase{"OutputFolderIsAFile", "$PCMHOST encode take.raw -o keep.wav/", 1,
                    "keep.wav/take.wav: Not a directory"},
        RefusalCase{"BatchOutputFolderIsAFile", "$PCMHOST encode take.raw keep.wav -o keep.wav/", 1,
                    "cannot use the output folder keep.wav/: Not a directory"},
        // One job's output is a link to another's: the first result would be replaced.
        RefusalCase{
            "BatchOutputsMeetThroughADanglingLink",
            "mkdir s d && cp take.raw s/a.raw && cp take.raw s/b.raw && ln -s b.wav d/a.wav && "
            "$PCMHOST encode s/a.raw s/b.raw --output-dir d -j1; s=$?; "
            "test -L d/a.wav && ! test -e d/b.wav || s=99; rm -r s d; exit $s",
            2, "would both be written to one file, named d/a.wav and d/b.wav"},
        RefusalCase{
            "BatchOutputsMeetThroughADanglingLinkWithTwoWorkers",
            "mkdir s d && cp take.raw s/a.raw && cp take.raw s/b.raw && ln -s b.wav d/a.wav && "
            "$PCMHOST encode s/a.raw s/b.raw --output-dir d -j2; s=$?; "
            "test -L d/a.wav && ! test -e d/b.wav || s=99; rm -r s d; exit $s",
            2, "would both be written to one file, named d/a.wav and d/b.wav"},
        RefusalCase{
            "CodecRefusalThroughALink",
            "ln -sf keep.wav link.wav && $PCMHOST encode take.raw -o link.wav -f --rate 44100 "
            "--format dvd; s=$?; test -L link.wav || s=99; rm link.wav; exit $s",
            1, "(0x40030001)", 2}),
    ByName());

// No message about a file libsndfile reads suggests reading it as raw PCM.
TEST_F(OutputSafety, NoHintSuggestsRawForAFileLibsndfileReads) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encode", "take.wav", "new.wav", "--format", "dvd", "--rate",
                                   "44100"},
          std::vector<std::string>{"encode", "take.wav", "new.wav", "--bits", "12"},
          std::vector<std::string>{"encode", "take.wav", "take.wav"}}) {
        const RunResult run = RunPcmHost(args, {}, dir);
        EXPECT_NE(run.exitStatus, 0) << args[3];
        EXPECT_FALSE(Contains(run.err, "--raw")) << run.err;
    }
    ExpectUnchangedExcept();
}

TEST_F(OutputSafety, WavOnStandardInputIsDecoded) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    {
        SNDFILE* flac = sf_open(Path("in.flac").c_str(), SFM_WRITE, &info);
        ASSERT_NE(flac, nullptr);
        std::vector<int> samples(44100 * 3 * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] =
                static_cast<int>(std::lround(std::sin(static_cast<double>(i) * 0.01) * 1e9)) &
                ~0xFF;
        }
        sf_write_int(flac, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(flac);
    }
    before = ChecksumsOf(dir);
    const RunResult run = RunShell("sox in.flac -t wav - | $PCMHOST encode - -o new.wav", dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const SoundFileView written = ReadWithSndfile(Path("new.wav"));
    ASSERT_TRUE(written.opened) << written.error;
    EXPECT_EQ(written.sampleRate, 44100);
    EXPECT_EQ(written.subtype, SF_FORMAT_PCM_24);
    EXPECT_EQ(written.frames, 44100 * 3);
    // Byte for byte what sox makes of the FLAC.
    const RunResult reference = RunProgram("sox", {"in.flac", "-t", "raw", "-"}, {}, dir);
    EXPECT_TRUE(written.rawSamples == reference.out);
    ExpectUnchangedExcept();
}

struct ShortCase {
    const char* name;
    const char* script;
};

std::ostream& operator<<(std::ostream& out, const ShortCase& c) { return out << c.name; }

class ShortInput : public OutputSafety, public ::testing::WithParamInterface<ShortCase> {};

// A WAV that holds fewer frames than its header promises was cut short: the job fails,
// says how many were promised and read, and writes nothing.
TEST_P(ShortInput, FailsWithTheFramesPromisedAndRead) {
    const std::string whole = ReadFile(Path("take.wav"));
    WriteFile(Path("cut.wav"), whole.substr(0, 44 + 25000 * 4));
    before = ChecksumsOf(dir);
    const RunResult run = RunShell(GetParam().script, dir);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(CountOf(run.err,
                      "cut short: its header promises 100000 frames, but only 25000 could be read"),
              1u)
        << run.err;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
    EXPECT_FALSE(Exists(Path("new.wav")));
    ExpectUnchangedExcept();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ShortInput,
    ::testing::Values(ShortCase{"File", "$PCMHOST encode cut.wav new.wav"},
                      ShortCase{"Pipe", "cat cut.wav | $PCMHOST encode - new.wav"},
                      ShortCase{"Redirected", "$PCMHOST encode - new.wav < cut.wav"}),
    ByName());

TEST_F(OutputSafety, NanBecomesSilenceAndInfinitiesClip) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    WriteSoundFile(Path("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1,
                   {nan, inf, -inf, 0.5, -nan, 2.0});
    before = ChecksumsOf(dir);
    const RunResult run = RunPcmHost({"encode", "float.wav", "-o", "new.wav"}, {}, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const SoundFileView view = ReadWithSndfile(Path("new.wav"));
    ASSERT_EQ(view.subtype, SF_FORMAT_PCM_24);
    const std::string expected(
        "\x00\x00\x00"
        "\xFF\xFF\x7F"
        "\x00\x00\x80"
        "\x00\x00\x40"
        "\x00\x00\x00"
        "\xFF\xFF\x7F",
        18);
    EXPECT_TRUE(view.rawSamples == expected);
    ExpectUnchangedExcept();
}

// The table's destructive cases, each with what must be in place afterwards.
TEST_F(OutputSafety, ALinkedDestinationReplacesItsTargetAndStaysALink) {
    ASSERT_EQ(symlink("keep.wav", Path("link.wav").c_str()), 0);
    const RunResult run = RunPcmHost({"encode", "take.raw", "link.wav", "-f"}, {}, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    struct stat status {};
    // lstat describes the link itself; stat would follow it and report the target.
    ASSERT_EQ(lstat(Path("link.wav").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    // The new content has to arrive in the file that the link points to, and it equals take.wav
    // because the input is the same.
    EXPECT_EQ(Checksum(Path("keep.wav")), before["take.wav"]);
    ExpectUnchangedExcept({"keep.wav"});
}

TEST_F(OutputSafety, ClosedStandardDescriptorsKeepLogLinesOutOfTheFile) {
    // The shell closes all three standard descriptors. A newly opened file gets the lowest free
    // number, so the output could become descriptor 1 or 2 and receive the log lines that -v
    // prints. An equal checksum shows that it did not.
    const RunResult run = RunShell("$PCMHOST encode take.raw new.wav -v >&- 2>&- <&-", dir);
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_EQ(Checksum(Path("new.wav")), before["take.wav"]);
    ExpectUnchangedExcept();
}

// /dev/null is a destination of its own; only the names of the closed descriptor are
// refused.
TEST_F(OutputSafety, DevNullStaysADestinationWithStandardOutputClosed) {
    const RunResult run = RunShell("$PCMHOST encode take.raw -o /dev/null >&-", dir);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "Wrote /dev/null")) << run.err;
    ExpectUnchangedExcept();
}

TEST_F(OutputSafety, AReaderThatGoesAwayDoesNotKillTheJob) {
    // Log lines on both streams into a reader that takes ten bytes and leaves.
    const RunResult run = RunProgram("bash",
                                     {"-c", "'" + PcmHostPath() +
                                                "' encode take.raw new.wav -v --buffer 4096 2>&1 | "
                                                "head -c 10 >/dev/null; echo ${PIPESTATUS[0]}"},
                                     {}, dir);
    EXPECT_EQ(run.out, "0\n") << run.err;
    EXPECT_EQ(Checksum(Path("new.wav")), before["take.wav"]);
    ExpectUnchangedExcept();
}

TEST_F(OutputSafety, StandardOutputGetsTheFinishedFile) {
    const RunResult run =
        RunShell("$PCMHOST encode take.raw -o - | sox -t wav - -n stat 2>&1", dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "Samples read:            200000")) << run.out;
    const RunResult bytes = RunShell("$PCMHOST encode take.raw -o - -q", dir);
    EXPECT_EQ(Checksum(Path("take.wav")), before["take.wav"]);
    EXPECT_TRUE(bytes.out == ReadFile(Path("take.wav")));
    ExpectUnchangedExcept();
}

TEST_F(OutputSafety, OutputOfAFailedCloseStaysAsItWas) {
#if PCMAUDIO_SANITIZED
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer runtime";
#endif
    const RunResult run =
        RunProgram("env",
                   {"LD_PRELOAD=" + std::string(PCMAUDIO_LIB_DIR) + "/e2e_failing_close.so",
                    PcmHostPath(), "encode", "take.raw", "keep.wav", "-f"},
                   {}, dir);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    // Once, naming the file whose close failed.
    EXPECT_EQ(CountOf(run.err, "pcmhost: "), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "keep.wav")) << run.err;
    EXPECT_FALSE(Contains(run.out, "Wrote")) << run.out;
    ExpectUnchangedExcept();
}

TEST_F(OutputSafety, OutOfMemoryLeavesTheDestinationAsItWas) {
#if PCMAUDIO_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    // One second of stereo is enough: the memory is used up by the --buffer value, not by the
    // length of the input.
    std::vector<double> samples(48000 * 2, 0.25);
    WriteSoundFile(Path("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, samples);
    before = ChecksumsOf(dir);
    // A 1 GiB buffer fits in the 1.5 GiB of address space; the doubles it decodes into do not.
    const RunResult run = RunShell(
        "ulimit -v 1572864; $PCMHOST encode float.wav keep.wav -f --buffer 1073741824", dir);
    // The limit of 1572864 is in KiB and holds only for this shell and what it starts. Status 1
    // means that the program reported the failure and ended by itself, rather than being killed by
    // a signal.
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(CountOf(run.err, "out of memory"), 1u) << run.err;
    ExpectUnchangedExcept();
}

TEST_F(OutputSafety, DefaultNamesThatMeetAreNotReplacedSilently) {
    ASSERT_EQ(RunShell("sox -n -r 8000 -c 1 take.aiff synth 0.1 sine 300 && "
                       "sox -n -r 8000 -c 1 take.flac synth 0.1 sine 600",
                       dir)
                  .exitStatus,
              0);
    before = ChecksumsOf(dir);
    const RunResult first = RunPcmHost({"encode", "take.aiff", "-o", "sub.wav"}, {}, dir);
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    const std::string firstSum = Checksum(Path("sub.wav"));
    const RunResult second = RunPcmHost({"encode", "take.flac", "-o", "sub.wav"}, {}, dir);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_TRUE(Contains(second.err, "sub.wav exists; pass -f (--force) to replace it"))
        << second.err;
    EXPECT_EQ(Checksum(Path("sub.wav")), firstSum);
    const RunResult forced =
        RunPcmHost({"encode", "take.flac", "-o", "sub.wav", "--force"}, {}, dir);
    ASSERT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_NE(Checksum(Path("sub.wav")), firstSum);
    ExpectUnchangedExcept({"sub.wav"});
}

TEST_F(OutputSafety, AFolderAsOutputReceivesTheInputsName) {
    ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
    // Both spellings must lead to the same name with a single slash. The second round meets the
    // first one's file, hence -f. The input's own extension is replaced: take.raw becomes
    // take.wav.
    for (const char* output : {"out", "out/"}) {
        const RunResult run = RunPcmHost({"encode", "take.raw", output, "-f"}, {}, dir);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(Contains(run.out, "Wrote out/take.wav")) << run.out;
        EXPECT_EQ(Checksum(Path("out/take.wav")), before["take.wav"]);
    }
    ExpectUnchangedExcept();
}

TEST_F(OutputSafety, PositionalOutputAndOptionBothNamingIsAUsageError) {
    const RunResult run = RunPcmHost({"encode", "take.raw", "new.wav", "-o", "other.wav"}, {}, dir);
    // Status 2 rather than 1, and neither of the two names may be created.
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_FALSE(Exists(Path("new.wav")));
    EXPECT_FALSE(Exists(Path("other.wav")));
    ExpectUnchangedExcept();
}

// A log that cannot be written fails the job before the result replaces anything.
TEST_F(OutputSafety, AFullLogDeviceKeepsTheDestination) {
    const RunResult run =
        RunPcmHost({"encode", "take.raw", "keep.wav", "-f", "--log", "/dev/full"}, {}, dir);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(CountOf(run.err, "writing the log file /dev/full failed: No space left on device"),
              1u)
        << run.err;
    EXPECT_EQ(CountOf(run.err, "pcmhost: "), 1u) << run.err;
    ExpectUnchangedExcept();
}

TEST_F(OutputSafety, SyncedResultIsInPlace) {
    const RunResult run = RunPcmHost({"encode", "take.raw", "keep.wav", "-f", "--sync"}, {}, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Only the content can be checked here: --sync must give the same bytes as a run without it.
    EXPECT_EQ(Checksum(Path("keep.wav")), before["take.wav"]);
    ExpectUnchangedExcept({"keep.wav"});
}

// A full disk on a small file system of its own: the existing destination survives and
// the message carries the operating system's cause.
TEST_F(OutputSafety, FullDiskKeepsTheExistingDestination) {
    const std::string small = Path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    if (getuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root (and CAP_SYS_ADMIN); the full-disk case "
                        "was not run";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    WriteFile(small + "/take.wav", ReadFile(Path("take.wav")).substr(0, 100000));
    const std::string existing = Checksum(small + "/take.wav");
    for (const char* buffer : {"1048576", "4096"}) {
        const RunResult run =
            RunPcmHost({"encode", "take.raw", "small/take.wav", "-f", "--buffer", buffer}, {}, dir);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_EQ(CountOf(run.err, "No space left on device"), 1u) << run.err;
        EXPECT_EQ(CountOf(run.err, "pcmhost: "), 1u) << run.err;
        EXPECT_EQ(Checksum(small + "/take.wav"), existing);
        EXPECT_TRUE(TemporaryFiles(small).empty());
    }
    ExpectUnchangedExcept();
}

// Two jobs on one destination: each writes its own temporary file, so the result is
// always one job's whole output.
TEST_F(OutputSafety, ConcurrentJobsOnOneDestinationLeaveOneWholeResult) {
    const std::string other = PseudoRandomBytes(input.size(), 22);
    WriteFile(Path("other.raw"), other);
    ASSERT_EQ(RunPcmHost({"encode", "other.raw", "other.wav", "-q"}, {}, dir).exitStatus, 0);
    before = ChecksumsOf(dir);
    const std::string first = before["take.wav"];
    const std::string second = before["other.wav"];
    int firstWins = 0;
    for (int round = 0; round < 20; ++round) {
        Child a(PcmHostPath(), {"encode", "-", "both.wav", "-f", "--buffer", "4096", "-q"}, dir);
        Child b(PcmHostPath(), {"encode", "-", "both.wav", "-f", "--buffer", "4096", "-q"}, dir);
        // Interleaved, so that both jobs are writing at once.
        for (std::size_t at = 0; at < input.size(); at += 65536) {
            a.Write(input.substr(at, 65536));
            b.Write(other.substr(at, 65536));
        }
        // Either job may end last; both orders are run.
        Child& last = round % 2 == 0 ? b : a;
        Child& firstDone = round % 2 == 0 ? a : b;
        const RunResult early = firstDone.Finish();
        const RunResult late = last.Finish();
        const RunResult& ra = round % 2 == 0 ? early : late;
        const RunResult& rb = round % 2 == 0 ? late : early;
        ASSERT_EQ(ra.exitStatus, 0) << ra.err;
        ASSERT_EQ(rb.exitStatus, 0) << rb.err;
        const std::string result = Checksum(Path("both.wav"));
        ASSERT_TRUE(result == first || result == second) << "round " << round;
        firstWins += result == first;
    }
    std::printf("one destination, 20 rounds of two jobs: the first input's file %d times\n",
                firstWins);
    ExpectUnchangedExcept({"both.wav"});
}

struct SignalCase {
    const char* name;
    int signalNumber;
};

std::ostream& operator<<(std::ostream& out, const SignalCase& c) { return out << c.name; }

class Interrupted : public OutputSafety, public ::testing::WithParamInterface<SignalCase> {};

// A stream's job ended by a signal finishes a valid file of what it encoded and moves
// it into place: the signal was the end of the recording.
TEST_P(Interrupted, FinishesAndMovesTheFileIntoPlace) {
    const int signalNumber = GetParam().signalNumber;
    Child encoder(PcmHostPath(), {"encode", "-", "keep.wav", "-f", "--buffer", "4096", "-v"}, dir);
    encoder.Write(input.substr(0, 69632));
    ASSERT_TRUE(
        encoder.WaitForErr(" : 69632 bytes audio sample encoded.", std::chrono::seconds(60)))
        << encoder.Err();
    encoder.Kill(signalNumber);
    const RunResult run = encoder.Finish();
    EXPECT_EQ(run.exitStatus, 128 + signalNumber) << run.err;
    EXPECT_EQ(CountOf(run.out, "Wrote keep.wav: "), 1u) << run.out;
    EXPECT_EQ(
        CountOf(run.out, std::string("; the input was ended by SIG") + sigabbrev_np(signalNumber)),
        1u)
        << run.out;
    const SoundFileView view = ReadWithSndfile(Path("keep.wav"));
    ASSERT_TRUE(view.opened) << view.error;
    ASSERT_GE(view.rawSamples.size(), 69632u);
    EXPECT_TRUE(view.rawSamples == input.substr(0, view.rawSamples.size()));
    ExpectUnchangedExcept({"keep.wav"});
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}),
                         ByName());

// A file with a known end can be encoded again: a signal abandons its job, and the
// complete file that was there stays. The job cannot have finished when the signal
// comes: its log fills standard error, which the test stops reading, long before the
// 4,096th of its buffers.
TEST_P(Interrupted, LeavesTheDestinationAsItWasForAFileWithAKnownEnd) {
    const int signalNumber = GetParam().signalNumber;
    WriteFile(Path("long.raw"), PseudoRandomBytes(16 << 20, 23));
    before = ChecksumsOf(dir);
    Child encoder(PcmHostPath(), {"encode", "long.raw", "keep.wav", "-f", "--buffer", "4096", "-v"},
                  dir);
    ASSERT_TRUE(
        encoder.WaitForErr(" : 69632 bytes audio sample encoded.", std::chrono::seconds(60)))
        << encoder.Err();
    encoder.Kill(signalNumber);
    const RunResult run = encoder.Finish();
    EXPECT_EQ(run.exitStatus, 128 + signalNumber) << run.err;
    EXPECT_EQ(CountOf(run.err, std::string("pcmhost: interrupted (") + strsignal(signalNumber) +
                                   "); keep.wav was left as it was"),
              1u)
        << run.err;
    EXPECT_EQ(CountOf(run.err, "pcmhost: "), 1u) << run.err;
    EXPECT_FALSE(Contains(run.out, "Wrote")) << run.out;
    ExpectUnchangedExcept();
}

// A FIFO as destination gets the finished file when a reader comes; without one, a
// signal ends the wait with the signal's status and says so.
TEST_F(OutputSafety, AFifoDestinationWithoutAReaderEndsOnTheSignal) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    Child encoder(PcmHostPath(), {"encode", "take.raw", "-o", "fifo", "-v"}, dir);
    // The input's length is known, so the job waits for the reader before the first
    // sample, as it streams at once.
    ASSERT_TRUE(encoder.WaitForErr("Audio encoding starts at", std::chrono::seconds(60)))
        << encoder.Err();
    encoder.Kill(SIGTERM);
    const RunResult run = encoder.Finish();
    EXPECT_EQ(run.exitStatus, 128 + SIGTERM) << run.err;
    EXPECT_EQ(CountOf(run.err, "pcmhost: interrupted (Terminated)"), 1u) << run.err;
    EXPECT_EQ(CountOf(run.err, "pcmhost: "), 1u) << run.err;
    EXPECT_FALSE(Contains(run.err, "Interrupted system call")) << run.err;
    EXPECT_FALSE(Contains(run.out, "Wrote")) << run.out;
    EXPECT_TRUE(FilesStartingWith(dir, "fifo.").empty());
    ExpectUnchangedExcept();
}

struct StreamCase {
    const char* name;
    std::string script;
    bool receives;  // got.bin holds what the destination received
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

class StreamDestination : public OutputSafety, public ::testing::WithParamInterface<StreamCase> {};

// A device, a FIFO or standard output by name receives the finished file itself: no
// .wav is added and no file is made beside it, and the summary never joins the audio.
TEST_P(StreamDestination, ReceivesTheFileUnderItsOwnName) {
    const StreamCase& c = GetParam();
    // /dev is everyone's: only a file this run made there counts.
    const std::vector<std::string> beside = {"/dev/null.wav", "/dev/stdout.wav", Path("fifo.wav")};
    std::vector<bool> existed;
    for (const std::string& name : beside) existed.push_back(Exists(name));
    const RunResult run = RunShell(c.script, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(CountOf(run.out + run.err, "Wrote "), 1u) << run.out << run.err;
    if (c.receives) {
        EXPECT_EQ(Checksum(Path("got.bin")), before["take.wav"]);
    }
    for (std::size_t i = 0; i < beside.size(); ++i) {
        EXPECT_TRUE(existed[i] || !Exists(beside[i])) << beside[i] << " was made";
    }
    EXPECT_TRUE(TemporaryFiles(dir).empty());
    ExpectUnchangedExcept();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamDestination,
    ::testing::Values(
        StreamCase{"NullDevice", "$PCMHOST encode take.raw -o /dev/null", false},
        // Opened for reading and writing, the FIFO ends a reader that no writer came to.
        StreamCase{
            "Fifo",
            "mkfifo fifo && { cat fifo > got.bin & } && $PCMHOST encode take.raw -o fifo; s=$?; "
            "exec 3<>fifo 3>&-; wait; rm fifo; exit $s",
            true},
        // The exit status of pcmhost, not of cat, is the pipeline's.
        StreamCase{
            "StandardOutputByName",
            "{ $PCMHOST encode take.raw -o /dev/stdout; echo $? > status; } | cat > got.bin; "
            "s=$(cat status); rm status; exit $s",
            true},
        StreamCase{"StandardOutputByNameOnAFile",
                   "$PCMHOST encode take.raw -o /dev/stdout > got.bin", true},
        StreamCase{"StandardOutputByExactName",
                   "{ $PCMHOST encode take.raw -o /dev/stdout --exact-path; echo $? > status; } | "
                   "cat > got.bin; s=$(cat status); rm status; exit $s",
                   true}),
    ByName());

struct StandardErrorCase {
    const char* name;
    std::string script;
    std::string shown;  // the destination as the message names it
};

std::ostream& operator<<(std::ostream& out, const StandardErrorCase& c) { return out << c.name; }

class StandardErrorDestination : public OutputSafety,
                                 public ::testing::WithParamInterface<StandardErrorCase> {};

// Standard error keeps pcmhost's messages: a file or pipe there as the destination would
// get the WAV file mixed with them, and a file a ".wav" sibling (in /dev, for
// /dev/stderr). The job is refused before anything is written.
TEST_P(StandardErrorDestination, IsRefusedWithoutWritingAnything) {
    const StandardErrorCase& c = GetParam();
    const bool existed = Exists("/dev/stderr.wav");
    const RunResult run = RunShell(c.script, dir);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(ReadFile(Path("got.bin")),
              "pcmhost: " + c.shown +
                  " is standard error, where pcmhost prints its messages; "
                  "choose another output\n");
    EXPECT_FALSE(Contains(run.out + run.err, "Wrote")) << run.out << run.err;
    EXPECT_TRUE(existed || !Exists("/dev/stderr.wav")) << "/dev/stderr.wav was made";
    EXPECT_TRUE(TemporaryFiles(dir).empty());
    ExpectUnchangedExcept();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StandardErrorDestination,
    ::testing::Values(
        StandardErrorCase{"OnAFile", "$PCMHOST encode take.raw -o /dev/stderr 2> got.bin",
                          "/dev/stderr"},
        StandardErrorCase{
            "OnAPipe",
            "{ $PCMHOST encode take.raw -o /dev/stderr 2>&1 >/dev/null; echo $? > status; } | "
            "cat > got.bin; s=$(cat status); rm status; exit $s",
            "/dev/stderr"},
        // The summary would land after the WAV file.
        StandardErrorCase{"StandardOutputJoinedToIt",
                          "$PCMHOST encode take.raw -o - > got.bin 2>&1", "standard output"}),
    ByName());

struct AtOnceCase {
    const char* name;
    const char* input;
    std::vector<std::string> options;
};

std::ostream& operator<<(std::ostream& out, const AtOnceCase& c) { return out << c.name; }

class StreamedAtOnce : public OutputSafety, public ::testing::WithParamInterface<AtOnceCase> {};

// An input whose length is known streams at once: with TMPDIR on a 1 MiB file system,
// several MiB pass through a pipe, byte for byte what a regular destination receives.
TEST_P(StreamedAtOnce, PassesThroughATmpdirSmallerThanTheFile) {
    const AtOnceCase& c = GetParam();
    if (std::string(c.input) == "long.raw") {
        WriteFile(Path("long.raw"), PseudoRandomBytes(64 << 20, 24));
    } else {
        std::vector<double> samples(48000 * 2 * 12);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5 * std::sin(0.01 * double(i));
        WriteSoundFile(Path("long.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, samples);
    }
    std::vector<std::string> regular = {"encode", c.input, "-o", "regular.wav", "-q"};
    regular.insert(regular.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunPcmHost(regular, {}, dir).exitStatus, 0);
    const std::string small = Path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    if (getuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP()
            << "mounting a small tmpfs needs root (and CAP_SYS_ADMIN); the case was not run";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    std::string script =
        "{ TMPDIR=small $PCMHOST encode " + std::string(c.input) + " -o - --buffer 65536";
    for (const std::string& option : c.options) script += " " + option;
    script += "; echo $? > status; } | cat > got.wav; s=$(cat status); rm status; exit $s";
    const RunResult run = RunShell(script, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(CountOf(run.err, "Wrote standard output"), 1u) << run.err;
    EXPECT_GT(ReadFile(Path("regular.wav")).size(), std::size_t{2} << 20);
    EXPECT_EQ(Checksum(Path("got.wav")), Checksum(Path("regular.wav")));
    EXPECT_TRUE(TemporaryFiles(small).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamedAtOnce,
    ::testing::Values(AtOnceCase{"RawInput", "long.raw", {}},
                      AtOnceCase{"FittedFlac", "long.flac", {"--format", "dvd", "--fit"}}),
    ByName());

// A pipe large enough for the whole file, read only once pcmhost has ended: every byte
// it holds must still be the file's, whatever became of the temporary file meanwhile.
TEST_F(OutputSafety, AStreamReadAfterTheJobEndedHoldsTheWholeFile) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    if (fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) < (1 << 20)) GTEST_SKIP() << "no 1 MiB pipe";
    const std::string program = PcmHostPath();
    const std::string input = Path("take.raw");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), "encode", input.c_str(), "-o", "-", "-q",
              "--buffer", "4096", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string received;
    ReadToEnd(ends[0], &received);
    close(ends[0]);
    EXPECT_TRUE(received == ReadFile(Path("take.wav"))) << received.size() << " bytes";
}

// A job that streams at once and is interrupted midway says how much its destination
// received, which is exactly what the reader got, and exits with the signal's status.
TEST_F(OutputSafety, AnInterruptedStreamSaysHowMuchItsDestinationReceived) {
    WriteFile(Path("long.raw"), PseudoRandomBytes(16 << 20, 25));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    Child encoder(PcmHostPath(), {"encode", "long.raw", "-o", "fifo", "--buffer", "65536"}, dir);
    const int reader = open(Path("fifo").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The first MiB arrives while most of the input is unread; then the reader stalls
    // and the job blocks writing until the signal.
    std::string received = ReadAtLeast(reader, 1u << 20);
    ASSERT_GE(received.size(), 1u << 20);
    encoder.Kill(SIGTERM);
    const RunResult run = encoder.Finish();
    ReadToEnd(reader, &received);
    close(reader);
    EXPECT_EQ(run.exitStatus, 128 + SIGTERM) << run.err;
    EXPECT_EQ(CountOf(run.err, "pcmhost: interrupted (Terminated); fifo received " +
                                   std::to_string(received.size()) +
                                   " of 16777260 bytes, not a whole file"),
              1u)
        << run.err;
    EXPECT_EQ(CountOf(run.err, "pcmhost: "), 1u) << run.err;
    EXPECT_LT(received.size(), std::size_t{16777260});
    EXPECT_EQ(received.substr(0, 4), "RIFF");
    ASSERT_EQ(unlink(Path("fifo").c_str()), 0);
    ASSERT_EQ(unlink(Path("long.raw").c_str()), 0);
    ExpectUnchangedExcept();
}

// A reader that goes away midway fails a job that streams at once with one line: the
// cause and how much of the file went out, which is at least what the reader took
// and at most that and what the pipe held when it closed.
TEST_F(OutputSafety, AReaderThatGoesAwayMidwayFailsTheStreamInOneLine) {
    WriteFile(Path("long.raw"), PseudoRandomBytes(16 << 20, 26));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    Child encoder(PcmHostPath(), {"encode", "long.raw", "-o", "fifo", "--buffer", "65536"}, dir);
    const int reader = open(Path("fifo").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int pipeBytes = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(pipeBytes, 0);
    const std::size_t taken = ReadAtLeast(reader, 1u << 20).size();
    ASSERT_GE(taken, 1u << 20);
    close(reader);
    const RunResult run = encoder.FinishWithin(std::chrono::seconds(60));
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    const std::vector<std::string> lines = run.ErrLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    std::smatch found;
    ASSERT_TRUE(
        std::regex_match(lines[0], found,
                         std::regex("pcmhost: cannot write fifo: Broken pipe; fifo received "
                                    "([0-9]+) of 16777260 bytes, not a whole file")))
        << lines[0];
    const std::size_t sent = std::stoul(found[1].str());
    EXPECT_GE(sent, taken);
    EXPECT_LE(sent, taken + std::size_t(pipeBytes));
    EXPECT_FALSE(Contains(run.out, "Wrote")) << run.out;
    ASSERT_EQ(unlink(Path("fifo").c_str()), 0);
    ASSERT_EQ(unlink(Path("long.raw").c_str()), 0);
    ExpectUnchangedExcept();
}

// Ctrl-C to a pipeline (pcmhost encode ... -o - | reader) ends the reader too, and the
// job may see the write fail with EPIPE before it has taken its own signal: the job is
// interrupted all the same, with the signal's status and line. The test is the reader,
// on a FIFO that it fills the job's standard output with, and ends it together with the
// signal: the signal is sent first, as the terminal sends it to the whole group.
struct ReaderEndedCase {
    const char* name;
    std::string input;  // "-": piped in, spooled and copied out once finished
};

std::ostream& operator<<(std::ostream& out, const ReaderEndedCase& c) { return out << c.name; }

class ReaderEndedByTheSignal : public OutputSafety,
                               public ::testing::WithParamInterface<ReaderEndedCase> {};

TEST_P(ReaderEndedByTheSignal, InterruptsTheJobInsteadOfFailingIt) {
    const std::string data = PseudoRandomBytes(16 << 20, 27);
    WriteFile(Path("long.raw"), data);
    ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
    Child encoder("sh",
                  {"-c", "exec '" + PcmHostPath() + "' encode " + GetParam().input +
                             " --raw -o - --buffer 65536 > out.fifo"},
                  dir);
    // Returns once the shell has opened the FIFO as the job's standard output.
    const int reader = open(Path("out.fifo").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    if (GetParam().input == "-") {
        encoder.Write(data);
        encoder.CloseInput();
    }
    // Some of the file arrives; then the reader stalls and the job blocks writing.
    std::size_t taken = 0;
    char chunk[4096];
    while (taken < (64u << 10)) {
        pollfd entry{reader, POLLIN, 0};
        ASSERT_GT(poll(&entry, 1, 60000), 0);
        const ssize_t got = read(reader, chunk, sizeof chunk);
        ASSERT_GT(got, 0);
        taken += std::size_t(got);
    }
    encoder.Kill(SIGINT);
    close(reader);
    const RunResult run = encoder.FinishWithin(std::chrono::seconds(60));
    EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
    const std::vector<std::string> lines = run.ErrLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    std::smatch found;
    ASSERT_TRUE(std::regex_match(lines[0], found,
                                 std::regex("pcmhost: interrupted \\(Interrupt\\); standard "
                                            "output received ([0-9]+) of 16777260 bytes, not "
                                            "a whole file")))
        << lines[0];
    EXPECT_GE(std::stoul(found[1].str()), taken);
    ASSERT_EQ(unlink(Path("out.fifo").c_str()), 0);
    ASSERT_EQ(unlink(Path("long.raw").c_str()), 0);
    ExpectUnchangedExcept();
}

INSTANTIATE_TEST_SUITE_P(Signals, ReaderEndedByTheSignal,
                         ::testing::Values(ReaderEndedCase{"StreamedAtOnce", "long.raw"},
                                           ReaderEndedCase{"CopiedOutOfTheSpool", "-"}),
                         ByName());

// A stream destination that stops taking the file says so in the same line whether
// the file went out as the codec wrote it (an input with a known length) or was copied
// out once finished (a piped input, spooled): the cause and how much it received.
struct StoppedStreamCase {
    const char* name;
    std::string script;  // run with sh in the folder
};

std::ostream& operator<<(std::ostream& out, const StoppedStreamCase& c) { return out << c.name; }

class StoppedStream : public OutputSafety,
                      public ::testing::WithParamInterface<StoppedStreamCase> {};

TEST_P(StoppedStream, SaysTheCauseAndWhatWasReceivedInOneLine) {
    const RunResult run = RunShell(GetParam().script, dir);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(run.ErrLines(),
              std::vector<std::string>{"pcmhost: cannot write /dev/full: No space left on device; "
                                       "/dev/full received 0 of 400044 bytes, not a whole file"});
    EXPECT_FALSE(Contains(run.out, "Wrote")) << run.out;
    ExpectUnchangedExcept();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoppedStream,
    ::testing::Values(StoppedStreamCase{"StreamedAtOnce", "$PCMHOST encode take.raw -o /dev/full"},
                      StoppedStreamCase{"CopiedOutOfTheSpool",
                                        "cat take.raw | $PCMHOST encode - -o /dev/full"}),
    ByName());

// A codec whose header differs from the one already streamed fails the job loudly.
TEST_F(OutputSafety, AStreamedHeaderThatDiffersFromTheCodecsFails) {
#if PCMAUDIO_SANITIZED
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer runtime";
#endif
    const RunResult run =
        RunShell("{ LD_PRELOAD=" + std::string(PCMAUDIO_LIB_DIR) +
                     "/e2e_changed_header.so $PCMHOST encode take.raw -o -; echo $? > status; "
                     "} | cat > got.wav; s=$(cat status); rm status; exit $s",
                 dir);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(
        CountOf(run.err,
                "pcmhost: the header streamed to standard output differs from the codec's own"),
        1u)
        << run.err;
    EXPECT_FALSE(Contains(run.err, "Wrote")) << run.err;
    ASSERT_EQ(unlink(Path("got.wav").c_str()), 0);
    ExpectUnchangedExcept();
}

struct CommitWay {
    const char* name;
    std::string preload;  // a library that changes how the commit can move a file
};

std::ostream& operator<<(std::ostream& out, const CommitWay& c) { return out << c.name; }

class NameAppearing : public OutputSafety, public ::testing::WithParamInterface<CommitWay> {
protected:
    std::unique_ptr<Child> Encoder(const std::vector<std::string>& args) const {
        if (GetParam().preload.empty()) return std::make_unique<Child>(PcmHostPath(), args, dir);
        std::vector<std::string> withPreload = {"LD_PRELOAD=" + GetParam().preload, PcmHostPath()};
        withPreload.insert(withPreload.end(), args.begin(), args.end());
        return std::make_unique<Child>("env", withPreload, dir);
    }
    void SkipWhenSanitized() const {
#if PCMAUDIO_SANITIZED
        if (!GetParam().preload.empty())
            GTEST_SKIP() << "a preloaded library cannot come before the sanitizer runtime";
#endif
    }
};

// Another program writes the destination while a job reads a stream: the file stays,
// the job fails naming it, and the recording, which cannot be made again, is kept
// under its temporary name.
TEST_P(NameAppearing, IsKeptAndTheStreamsRecordingIsKeptBesideIt) {
    SkipWhenSanitized();
    if (IsSkipped()) return;
    const auto encoder = Encoder({"encode", "-", "precious.wav", "--buffer", "4096", "-v"});
    encoder->Write(input.substr(0, 69632));
    // Past the start: the name was free when the job looked.
    ASSERT_TRUE(
        encoder->WaitForErr(" : 69632 bytes audio sample encoded.", std::chrono::seconds(60)))
        << encoder->Err();
    WriteFile(Path("precious.wav"), "someone's take, written meanwhile");
    const std::string theirs = Checksum(Path("precious.wav"));
    encoder->Write(input.substr(69632));
    const RunResult run = encoder->Finish();
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(CountOf(run.err, "precious.wav appeared while the job ran and was kept"), 1u)
        << run.err;
    EXPECT_EQ(CountOf(run.err, "pcmhost: "), 1u) << run.err;
    EXPECT_FALSE(Contains(run.out, "Wrote")) << run.out;
    EXPECT_EQ(Checksum(Path("precious.wav")), theirs);
    const std::vector<std::string> kept = FilesStartingWith(dir, "precious.wav.pcmhost-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(Contains(run.err, kept.front())) << run.err;
    EXPECT_EQ(Checksum(Path(kept.front())), before["take.wav"]);
    ASSERT_EQ(unlink(Path(kept.front()).c_str()), 0);
    ExpectUnchangedExcept();
}

// Two jobs on one new name, neither with -f: the one that ends first has it, the other
// fails and keeps its recording beside it. Never two "Wrote" lines for one file.
TEST_P(NameAppearing, TwoJobsRacingForOneNewNameLeaveOneWinner) {
    SkipWhenSanitized();
    if (IsSkipped()) return;
    const std::string other = PseudoRandomBytes(input.size(), 22);
    WriteFile(Path("other.raw"), other);
    ASSERT_EQ(RunPcmHost({"encode", "other.raw", "other.wav", "-q"}, {}, dir).exitStatus, 0);
    before = ChecksumsOf(dir);
    const auto first = Encoder({"encode", "-", "same.wav", "--buffer", "4096", "-v"});
    const auto second = Encoder({"encode", "-", "same.wav", "--buffer", "4096", "-v"});
    // More than a pipe holds: once written, both jobs are past their start.
    first->Write(input);
    second->Write(other);
    const RunResult won = first->Finish();
    const RunResult lost = second->Finish();
    ASSERT_EQ(won.exitStatus, 0) << won.err;
    EXPECT_EQ(CountOf(won.out, "Wrote same.wav"), 1u) << won.out;
    EXPECT_EQ(lost.exitStatus, 1) << lost.err;
    EXPECT_EQ(CountOf(lost.err, "same.wav appeared while the job ran and was kept"), 1u)
        << lost.err;
    EXPECT_FALSE(Contains(lost.out, "Wrote")) << lost.out;
    EXPECT_EQ(Checksum(Path("same.wav")), before["take.wav"]);
    const std::vector<std::string> kept = FilesStartingWith(dir, "same.wav.pcmhost-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(Checksum(Path(kept.front())), before["other.wav"]);
    ASSERT_EQ(unlink(Path(kept.front()).c_str()), 0);
    ExpectUnchangedExcept({"same.wav"});
}

INSTANTIATE_TEST_SUITE_P(Commits, NameAppearing,
                         ::testing::Values(CommitWay{"Renaming", ""},
                                           CommitWay{"LinkingWhereRenameCannotRefuse",
                                                     std::string(PCMAUDIO_LIB_DIR) +
                                                         "/e2e_without_rename_noreplace.so"}),
                         ByName());

// Where the file system has neither RENAME_NOREPLACE nor hard links, a commit without
// -f cannot claim the name without a moment in which a file that appears there would
// be replaced: it fails naming the cause and -f, and keeps a stream's recording, which
// cannot be made again; with -f the plain rename is allowed.
TEST_F(OutputSafety, WithoutAnAtomicMoveACommitNamesTheCauseAndForce) {
#if PCMAUDIO_SANITIZED
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer runtime";
#endif
    const std::string preload =
        "LD_PRELOAD=" + std::string(PCMAUDIO_LIB_DIR) + "/e2e_without_atomic_moves.so";
    const auto run = [&](const std::vector<std::string>& args, const std::string& stdinData = {}) {
        std::vector<std::string> withPreload = {preload, PcmHostPath()};
        withPreload.insert(withPreload.end(), args.begin(), args.end());
        return RunProgram("env", withPreload, stdinData, dir);
    };
    const std::string cause =
        "the file system has neither RENAME_NOREPLACE nor hard links (Operation not "
        "permitted)";

    const RunResult file = run({"encode", "take.raw", "new.wav"});
    EXPECT_EQ(file.exitStatus, 1);
    EXPECT_EQ(CountOf(file.err, cause + "; the result was removed (encode again with -f (--force)"),
              1u)
        << file.err;
    EXPECT_EQ(CountOf(file.err, "pcmhost: "), 1u) << file.err;
    EXPECT_FALSE(Exists(Path("new.wav")));
    EXPECT_TRUE(FilesStartingWith(dir, "new.wav.pcmhost-").empty());
    ExpectUnchangedExcept();

    const RunResult stream = run({"encode", "-", "new.wav"}, input);
    EXPECT_EQ(stream.exitStatus, 1);
    EXPECT_EQ(CountOf(stream.err, cause + "; the complete recording is "), 1u) << stream.err;
    EXPECT_FALSE(Exists(Path("new.wav")));
    const std::vector<std::string> kept = FilesStartingWith(dir, "new.wav.pcmhost-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(Contains(stream.err, kept.front())) << stream.err;
    EXPECT_EQ(Checksum(Path(kept.front())), before["take.wav"]);
    ASSERT_EQ(unlink(Path(kept.front()).c_str()), 0);

    const RunResult forced = run({"encode", "take.raw", "new.wav", "-f"});
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_EQ(Checksum(Path("new.wav")), before["take.wav"]);
    ExpectUnchangedExcept({"new.wav"});
}

// A killed job leaves the destination as it was and only its temporary file, whose
// samples pcmhost repair recovers, at every point of the job. The codec's stream holds
// up to 256 KiB before they reach the file, so that much may be missing.
TEST_F(OutputSafety, KilledJobLeavesOnlyItsTemporaryFileWhichRepairRecovers) {
    constexpr std::size_t kHeldByTheStream = 256 * 1024;
    // Standard input is looked at for a header in its first 64 KiB before the job
    // starts, so the earliest point is the first buffer after them.
    for (const std::size_t fed : {std::size_t{69632}, std::size_t{331776}, std::size_t{397312}}) {
        SCOPED_TRACE("killed after " + std::to_string(fed) + " bytes");
        Child encoder(PcmHostPath(), {"encode", "-", "keep.wav", "-f", "--buffer", "4096", "-v"},
                      dir);
        encoder.Write(input.substr(0, fed));
        const std::string mark = " : " + std::to_string(fed) + " bytes audio sample encoded.";
        ASSERT_TRUE(encoder.WaitForErr(mark, std::chrono::seconds(60))) << encoder.Err();
        encoder.Kill(SIGKILL);
        const RunResult killed = encoder.Finish();
        ASSERT_EQ(killed.exitStatus, 128 + SIGKILL) << killed.err;

        EXPECT_EQ(Checksum(Path("keep.wav")), before["keep.wav"]);
        const std::vector<std::string> left = FilesStartingWith(dir, "keep.wav.pcmhost-");
        ASSERT_EQ(left.size(), 1u);
        const std::string temporary = Path(left.front());
        EXPECT_EQ(temporary.substr(temporary.size() - 4), ".wav");
        const std::string leftBytes = ReadFile(temporary);
        EXPECT_GE(leftBytes.size() + kHeldByTheStream + 44, fed + 44);
        if (leftBytes.size() >= 44) {
            EXPECT_EQ(leftBytes.substr(0, 44), std::string(44, '\0'));
            const std::string onDisk = leftBytes.substr(44);
            EXPECT_TRUE(onDisk == input.substr(0, onDisk.size()));
            const RunResult repair = RunPcmHost(
                {"repair", temporary, "--rate", "48000", "--bits", "16", "--channels", "2"});
            ASSERT_EQ(repair.exitStatus, 0) << repair.err;
            const SoundFileView view = ReadWithSndfile(temporary);
            ASSERT_TRUE(view.opened) << view.error;
            EXPECT_TRUE(view.rawSamples == onDisk.substr(0, onDisk.size() / 4 * 4));
        }
        ASSERT_EQ(unlink(temporary.c_str()), 0);
    }
    ExpectUnchangedExcept();
}

}  // namespace
}  // namespace E2E
