// pcmhost repair: a session killed before it could write its header leaves 44 zero
// bytes and the samples; repair gives the file its header and keeps every sample.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <chrono>
#include <thread>
#include <string>

#include "Support.h"
#include "orxfoundation/WriteStream.h"

namespace E2E {
namespace {

class Repair : public ScratchDirTest {};

TEST_F(Repair, RecoversTheSamplesOfAKilledSession) {
    const std::string output = Path("capture.wav");
    const std::string fed = PseudoRandomBytes(64 * 4096, 11);
    Child encoder(PcmHostPath(), {"encode", "--raw", "-", "-o", output, "--rate", "44100", "--bits",
                                  "16", "--channels", "2", "--buffer", "4096", "--verbose"});
    encoder.Write(fed);
    // The progress line for the last buffer means that the codec has taken all of it.
    ASSERT_TRUE(
        encoder.WaitForErr(" : " + std::to_string(fed.size()) + " bytes audio sample encoded.",
                           std::chrono::seconds(60)))
        << encoder.Err();
    encoder.Kill(SIGKILL);
    const RunResult killed = encoder.Finish();
    ASSERT_EQ(killed.exitStatus, 128 + SIGKILL);

    // The destination was never created; the session's file is its temporary one.
    EXPECT_FALSE(Exists(output));
    const std::vector<std::string> temporaries = FilesStartingWith(dir, "capture.wav.pcmhost-");
    ASSERT_EQ(temporaries.size(), 1u);
    const std::string written = Path(temporaries.front());
    const std::string left = ReadFile(written);
    ASSERT_GT(left.size(), 44u);
    ASSERT_EQ(left.substr(0, 44), std::string(44, '\0')) << "the header was written after all";
    const std::string onDisk = left.substr(44);
    // Whatever reached the disk is a prefix of what was fed, and most of it.
    ASSERT_EQ(onDisk, fed.substr(0, onDisk.size()));
    ASSERT_GE(onDisk.size() + 2 * 4096, fed.size());
    EXPECT_FALSE(ReadWithSndfile(written).opened);

    const RunResult repair =
        RunPcmHost({"repair", written, "--rate", "44100", "--bits", "16", "--channels", "2"});
    ASSERT_EQ(repair.exitStatus, 0) << repair.err;
    EXPECT_EQ(repair.out.rfind("Repaired " + written + ": ", 0), 0u) << repair.out;

    const std::string repaired = ReadFile(written);
    ASSERT_EQ(repaired.size(), left.size()) << "repair must not change the file's length";
    EXPECT_EQ(repaired.substr(44), onDisk);
    EXPECT_EQ(LittleEndian32(repaired, 4), repaired.size() - 8);
    EXPECT_EQ(LittleEndian32(repaired, 40), repaired.size() - 44);

    const SoundFileView view = ReadWithSndfile(written);
    ASSERT_TRUE(view.opened) << view.error;
    EXPECT_EQ(view.sampleRate, 44100);
    EXPECT_EQ(view.channels, 2);
    EXPECT_EQ(view.subtype, SF_FORMAT_PCM_16);
    const std::size_t wholeFrames = onDisk.size() / 4 * 4;
    EXPECT_EQ(view.frames, static_cast<sf_count_t>(onDisk.size() / 4));
    EXPECT_TRUE(view.rawSamples == onDisk.substr(0, wholeFrames));
    const RunResult sox = SoxRaw(written);
    ASSERT_EQ(sox.exitStatus, 0) << sox.err;
    EXPECT_TRUE(sox.out == onDisk.substr(0, wholeFrames));
}

// The codec's stream gathers buffers before it writes them through, which bounds what
// a killed host loses: after a pause of the stream's hold time, the next buffer takes
// everything handed over so far to the file.
TEST_F(Repair, AKilledSessionKeepsEverythingHandedOverBeforeAPause) {
    const std::string output = Path("paused.wav");
    const std::string before = PseudoRandomBytes(16 * 4096, 12);
    const std::string after = PseudoRandomBytes(4096, 13);
    Child encoder(PcmHostPath(), {"encode", "--raw", "-", "-o", output, "--rate", "48000", "--bits",
                                  "16", "--channels", "2", "--buffer", "4096", "--verbose"});
    encoder.Write(before);
    ASSERT_TRUE(
        encoder.WaitForErr(" : " + std::to_string(before.size()) + " bytes audio sample encoded.",
                           std::chrono::seconds(60)))
        << encoder.Err();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(Corvel::kWriteStreamMaxHoldMilliseconds + 200));
    encoder.Write(after);
    const std::string total = std::to_string(before.size() + after.size());
    ASSERT_TRUE(encoder.WaitForErr(" : " + total + " bytes audio sample encoded.",
                                   std::chrono::seconds(60)))
        << encoder.Err();
    encoder.Kill(SIGKILL);
    ASSERT_EQ(encoder.Finish().exitStatus, 128 + SIGKILL);

    const std::vector<std::string> temporaries = FilesStartingWith(dir, "paused.wav.pcmhost-");
    ASSERT_EQ(temporaries.size(), 1u);
    const std::string left = ReadFile(Path(temporaries.front()));
    ASSERT_GE(left.size(), 44u);
    ASSERT_EQ(left.substr(0, 44), std::string(44, '\0'));
    EXPECT_TRUE(left.substr(44) == before + after) << "on disk: " << left.size() - 44 << " bytes";
}

// A header holds the rate as a signed 32-bit number and the bytes per second in 32
// bits: a rate beyond either is refused and the file stays as it was; the largest that
// fits is written, and libsndfile reads it.
TEST_F(Repair, WritesOnlyRatesAHeaderCanDescribe) {
    const struct {
        const char* rate;
        const char* channels;
        const char* bits;
        int exitStatus;
    } cases[] = {
        {"4294967295", "2", "16", 2}, {"2147483648", "1", "8", 2}, {"1073741824", "2", "16", 2},
        {"2147483647", "2", "32", 2}, {"2147483647", "1", "8", 0}, {"1073741823", "2", "16", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " Hz, " + c.channels + " ch, " + c.bits + " bits");
        const std::string file = Path("blank.wav");
        const std::string blank = std::string(44, '\0') + std::string(64, 'x');
        WriteFile(file, blank);
        const RunResult run = RunPcmHost(
            {"repair", file, "--rate", c.rate, "--channels", c.channels, "--bits", c.bits});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        if (c.exitStatus != 0) {
            EXPECT_EQ(ReadFile(file), blank);
            continue;
        }
        const SoundFileView view = ReadWithSndfile(file);
        ASSERT_TRUE(view.opened) << view.error;
        EXPECT_EQ(std::to_string(view.sampleRate), c.rate);
    }
}

struct RefusalCase {
    const char* name;
    std::string contents;
    std::vector<std::string> extra;
    int exitStatus;
    const char* mentions;  // "" on success
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class RepairGuard : public ScratchDirTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RepairGuard, TouchesOnlyFilesWhoseHeaderIsStillBlank) {
    const RefusalCase& c = GetParam();
    const std::string file = Path("file.wav");
    WriteFile(file, c.contents);
    std::vector<std::string> args = {"repair", file, "--rate",     "48000",
                                     "--bits", "24", "--channels", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = RunPcmHost(args);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    const std::string after = ReadFile(file);
    if (c.exitStatus != 0) {
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
        EXPECT_EQ(after, c.contents) << "a refused repair changed the file";
        return;
    }
    ASSERT_EQ(after.size(), c.contents.size());
    EXPECT_EQ(after.substr(44), c.contents.substr(44));
    const SoundFileView view = ReadWithSndfile(file);
    ASSERT_TRUE(view.opened) << view.error;
    EXPECT_EQ(view.subtype, SF_FORMAT_PCM_24);
    EXPECT_EQ(view.frames, static_cast<sf_count_t>((c.contents.size() - 44) / 3));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RepairGuard,
    ::testing::Values(RefusalCase{"TooShort", std::string(43, '\0'), {}, 1, "less than the 44"},
                      RefusalCase{"HeaderPresent",
                                  "RIFF" + std::string(40, '\0') + std::string(30, 'x'),
                                  {},
                                  1,
                                  "not all zero"},
                      RefusalCase{"HeaderPresentForced",
                                  "RIFF" + std::string(40, '\0') + std::string(30, 'x'),
                                  {"--force"},
                                  0,
                                  ""},
                      RefusalCase{"BlankHeaderNoSamples", std::string(44, '\0'), {}, 0, ""}),
    ByName());

// A file the codec finished reads its format from its own header: a cut one needs no
// values on the command line, a sound one needs nothing at all, and a value that
// contradicts the header is written only with --force.
struct HeaderCase {
    const char* name;
    std::size_t keptBytes;  // of the finished file; 0 keeps it whole
    bool blankHeader;
    std::vector<std::string> extra;
    int exitStatus;
    const char* says;          // on standard output, or standard error on failure
    std::uint32_t headerRate;  // of the file afterwards
};

std::ostream& operator<<(std::ostream& out, const HeaderCase& c) { return out << c.name; }

class RepairFromTheHeader : public ScratchDirTest,
                            public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RepairFromTheHeader, AsksOnlyForWhatTheHeaderCannotSay) {
    const HeaderCase& c = GetParam();
    const std::string samples = PseudoRandomBytes(24000 * 3, 21);  // 1 s of 24-bit mono
    WriteFile(Path("take.raw"), samples);
    const RunResult encoded =
        RunPcmHost({"encode", "--raw", Path("take.raw"), "-o", Path("take.wav"), "--rate", "24000",
                    "--bits", "24", "--channels", "1"});
    ASSERT_EQ(encoded.exitStatus, 0) << encoded.err;
    std::string contents = ReadFile(Path("take.wav"));
    if (c.keptBytes != 0) contents.resize(c.keptBytes);
    if (c.blankHeader) contents.replace(0, 44, std::string(44, '\0'));
    WriteFile(Path("take.wav"), contents);

    std::vector<std::string> args = {"repair", Path("take.wav")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = RunPcmHost(args);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    const std::string& said = c.exitStatus == 0 ? run.out : run.err;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    const std::string after = ReadFile(Path("take.wav"));
    ASSERT_EQ(after.size(), contents.size()) << "repair must not change the file's length";
    EXPECT_EQ(after.substr(44), contents.substr(44)) << "repair changed samples";
    if (c.exitStatus != 0) {
        EXPECT_EQ(after, contents) << "a refused repair changed the file";
        return;
    }
    const SoundFileView view = ReadWithSndfile(Path("take.wav"));
    ASSERT_TRUE(view.opened) << view.error;
    EXPECT_EQ(view.sampleRate, static_cast<int>(c.headerRate));
    EXPECT_EQ(view.channels, 1);
    EXPECT_EQ(view.subtype, SF_FORMAT_PCM_24);
    EXPECT_EQ(view.frames, static_cast<sf_count_t>((contents.size() - 44) / 3));
    EXPECT_TRUE(view.rawSamples == samples.substr(0, (contents.size() - 44) / 3 * 3));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, RepairFromTheHeader,
    ::testing::Values(
        HeaderCase{"CutFileNeedsNoValues", 44 + 30000, false, {}, 0, "Repaired ", 24000},
        HeaderCase{"CutMidFrameKeepsTheRest", 44 + 30001, false, {}, 0, "Repaired ", 24000},
        HeaderCase{"SoundFileIsLeftAlone", 0, false, {}, 0, "needs no repair", 24000},
        HeaderCase{"AgreeingValueIsAccepted", 44 + 30000, false, {"--rate", "24000"}, 0, "Repaired ",
                   24000},
        HeaderCase{"ContradictingValueNeedsForce", 44 + 30000, false, {"--rate", "48000"}, 1,
                   "the header says 24000 Hz", 0},
        HeaderCase{"ContradictingValueForced", 44 + 30000, false, {"--rate", "48000", "--force"}, 0,
                   "Repaired ", 48000},
        HeaderCase{"BlankHeaderNamesWhatIsMissing", 44 + 30000, true, {"--rate", "24000"}, 2,
                   "give --bits, --channels", 0},
        HeaderCase{"BlankHeaderWithValues", 44 + 30000, true,
                   {"--rate", "24000", "--bits", "24", "--channels", "1"}, 0, "Repaired ", 24000}),
    ByName());
// clang-format on

}  // namespace
}  // namespace E2E
