// A long conversion keeps its memory flat: the converting source holds a block or so
// of its output, whatever the length of the input. Each case runs a few minutes of
// audio through a pipe into pcmhost and reads the peak resident size from the kernel
// (wait4's rusage), beside the same conversion of a few seconds. The bounds are
// generous; what they catch is memory that grows with the stream, which three minutes
// turn into tens of MiB.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Process.h"
#include "Support.h"

namespace E2E {
namespace {

struct MemoryCase {
    std::string name;
    std::string options;  // how the 44.1 kHz 24-bit input is converted
    int channels;         // the input's
};

std::ostream& operator<<(std::ostream& out, const MemoryCase& c) { return out << c.name; }

// The peak resident size in KiB of `sh -c script` and everything it ran, and whether
// it succeeded.
std::pair<bool, long> PeakResidentKiB(const std::string& script) {
    const pid_t child = fork();
    if (child == 0) {
        execlp("sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return {false, 0};
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss};
}

class FlatMemory : public ScratchDirTest, public ::testing::WithParamInterface<MemoryCase> {
protected:
    // Seconds of a 1 kHz tone from sox, as a WAV on a pipe, converted by pcmhost.
    long PeakFor(int seconds) {
        const std::string out = Path("out" + std::to_string(seconds) + ".wav");
        const std::string script = "set -e; sox -V1 -n -t wav -r 44100 -b 24 -c " +
                                   std::to_string(GetParam().channels) + " - synth " +
                                   std::to_string(seconds) + " sine 1000 gain -6 | '" +
                                   PcmHostPath() + "' encode - " + GetParam().options + " -q -o '" +
                                   out + "' 2> '" + Path("err.txt") + "'";
        const auto [succeeded, peak] = PeakResidentKiB(script);
        EXPECT_TRUE(succeeded) << script;
        const RunResult check = RunProgram("soxi", {"-D", out});
        EXPECT_EQ(check.exitStatus, 0) << check.err;
        EXPECT_NEAR(std::stod(check.out.empty() ? "0" : check.out), seconds, 0.01);
        return peak;
    }
};

TEST_P(FlatMemory, AThreeMinuteConversionPeaksLikeAFiveSecondOne) {
#if PCMAUDIO_SANITIZED
    GTEST_SKIP()
        << "a sanitizer keeps freed memory aside, so the peak is its own, not the program's";
#endif
    const long shortPeak = PeakFor(5);
    const long longPeak = PeakFor(180);
    EXPECT_LT(longPeak, 48 * 1024) << "KiB";
    EXPECT_LT(longPeak - shortPeak, 8 * 1024)
        << "KiB: " << shortPeak << " for 5 s, " << longPeak << " for 180 s";
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, FlatMemory,
    ::testing::Values(MemoryCase{"ResampledAndDithered", "--format dvd --fit", 2},
                      MemoryCase{"Resampled", "--rate 48000", 2},
                      MemoryCase{"Downmixed", "--channels 1", 2},
                      MemoryCase{"Dithered", "--bits 16", 2},
                      MemoryCase{"SurroundDownmixedAndFitted", "--format dvd --fit", 6}),
    ByName{});

}  // namespace
}  // namespace E2E
