// pcmhost validate: the conformance check passes the project's own module at its
// highest strictness, names what a wrong module gets wrong, and cleans up after itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

const std::regex kSummary(R"(^(\d+) passed, (\d+) failed(, (\d+) skipped)?$)");

// Every line is a check's result or a note; the summary is the last line.
void ExpectWellFormed(const RunResult& run) {
    const std::vector<std::string> lines = run.OutLines();
    ASSERT_FALSE(lines.empty()) << run.err;
    for (std::size_t index = 0; index + 1 < lines.size(); ++index) {
        const std::string& line = lines[index];
        EXPECT_TRUE(line.rfind("PASS ", 0) == 0 || line.rfind("FAIL ", 0) == 0 ||
                    line.rfind("SKIP ", 0) == 0 || line.rfind("# ", 0) == 0)
            << "line " << index + 1 << ": " << line;
    }
    EXPECT_TRUE(std::regex_match(lines.back(), kSummary)) << lines.back();
}

// Counts lines by prefix, so the argument decides how wide the net is: "PASS threads." takes in a
// whole area, while a full check name followed by its message pins one line.
int Count(const RunResult& run, const std::string& start) {
    int count = 0;
    for (const std::string& line : run.OutLines()) count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
}

class ValidateTest : public ScratchDirTest {
protected:
    // The check's private directory goes under the test's, so that what it leaves is seen.
    void SetUp() override {
        ScratchDirTest::SetUp();
        const char* old = std::getenv("TMPDIR");
        hadTmpdir = old != nullptr;
        // The value is copied before setenv runs, because the pointer from getenv may no longer be
        // valid after the environment changes.
        if (old) oldTmpdir = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        // An unset TMPDIR and an empty one are different states, so the flag decides between
        // restoring the old value and removing the variable.
        if (hadTmpdir) {
            setenv("TMPDIR", oldTmpdir.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        ScratchDirTest::TearDown();
    }
    bool LeftNothing() const { return std::filesystem::is_empty(dir); }

    bool hadTmpdir = false;
    std::string oldTmpdir;
};

TEST_F(ValidateTest, PassesTheOwnModuleAtHighestStrictness) {
    const RunResult run = RunPcmHost({"validate", "--strictness", "10"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    ExpectWellFormed(run);
    const std::vector<std::string> lines = run.OutLines();
    // The fatal assertion inside ExpectWellFormed leaves only that helper, so the test checks for
    // itself before it calls back().
    ASSERT_FALSE(lines.empty());
    std::smatch summary;
    // The match results point into the matched string, so lines has to stay alive and unchanged
    // while summary is read.
    ASSERT_TRUE(std::regex_match(lines.back(), summary, kSummary)) << lines.back();
    EXPECT_EQ(summary[2].str(), "0") << run.out;
    EXPECT_EQ(Count(run, "FAIL "), 0) << run.out;
    // Group 1 is the passed count and group 2 the failed count. Notes starting with "# " belong to
    // neither.
    EXPECT_EQ(std::stoi(summary[1].str()), Count(run, "PASS "));
    // The areas that only the highest strictness runs took part.
    for (const char* check : {"PASS module.load", "PASS codec.fourcc", "PASS sessions.any",
                              "PASS refusals.dvd.channels", "PASS callback.preview-mode",
                              "PASS random.files", "PASS threads.release-race"}) {
        EXPECT_EQ(Count(run, check), 1) << check << "\n" << run.out;
    }
    EXPECT_TRUE(LeftNothing());
}

TEST_F(ValidateTest, NamesTheWrongFourCCOfABrokenModule) {
    const std::string module = std::string(PCMAUDIO_LIB_DIR) + "/e2e_wrong_fourcc.so";
    const RunResult run = RunPcmHost({"validate", "--plugin", module, "--strictness", "10"});
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    ExpectWellFormed(run);
    EXPECT_EQ(Count(run, "PASS module.load"), 1) << run.out;
    EXPECT_EQ(Count(run, "FAIL codec.fourcc: GetFourCC is 0x50434D42, not 0x50434D41 (PCMA)"), 1)
        << run.out;
    // What it does right passes.
    EXPECT_EQ(Count(run, "PASS interfaces.codec"), 1) << run.out;
    EXPECT_EQ(Count(run, "PASS iterator.counts"), 1) << run.out;
    // It exports no record functions: that fails once, and the cases that need them
    // are skipped.
    EXPECT_EQ(Count(run, "FAIL record.exports: "), 1) << run.out;
    EXPECT_EQ(Count(run, "SKIP record.new-is-empty: the record's functions are not all exported"),
              1)
        << run.out;
    EXPECT_EQ(Count(run, "SKIP record."), 3) << run.out;
    const std::vector<std::string> lines = run.OutLines();
    std::smatch summary;
    ASSERT_TRUE(!lines.empty() && std::regex_match(lines.back(), summary, kSummary));
    EXPECT_EQ(std::stoi(summary[2].str()), Count(run, "FAIL "));
    EXPECT_GT(std::stoi(summary[2].str()), 0);
    EXPECT_EQ(summary[4].str(), std::to_string(Count(run, "SKIP "))) << lines.back();
    EXPECT_TRUE(LeftNothing());
}

TEST_F(ValidateTest, FailsAModuleThatCannotBeLoaded) {
    // The scratch directory is new and empty, so this path is certain not to exist.
    const RunResult run = RunPcmHost({"validate", "--plugin", Path("missing.so")});
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    ExpectWellFormed(run);
    EXPECT_EQ(Count(run, "FAIL module.load: "), 1) << run.out;
    const std::vector<std::string> lines = run.OutLines();
    ASSERT_FALSE(lines.empty());
    // A module that does not load ends the run there: the load failure is the one result counted.
    EXPECT_EQ(lines.back(), "0 passed, 1 failed");
    EXPECT_NE(run.err.find("missing.so"), std::string::npos) << run.err;
}

// The report names the module on its lines: a newline in the name cannot forge one.
TEST_F(ValidateTest, AModuleNameWithControlsStaysOnItsLines) {
    const RunResult run = RunPcmHost({"validate", "--plugin", Path("odd\nPASS forged\x1b[2J.so")});
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    ExpectWellFormed(run);
    EXPECT_EQ(Count(run, "# Checking " + Path("odd\\nPASS forged\\033[2J.so") + " at"), 1)
        << run.out;
    EXPECT_EQ(Count(run, "PASS "), 0) << run.out;
    EXPECT_EQ((run.out + run.err).find('\x1b'), std::string::npos) << run.out << run.err;
}

TEST_F(ValidateTest, RepeatsWithSuccessiveSeeds) {
    const RunResult run =
        RunPcmHost({"validate", "--strictness", "5", "--seed", "7", "--repeat", "2"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    ExpectWellFormed(run);
    EXPECT_EQ(Count(run, "# Run 1 of 2, seed 7"), 1) << run.out;
    EXPECT_EQ(Count(run, "# Run 2 of 2, seed 8"), 1) << run.out;
    EXPECT_EQ(Count(run, "PASS random.results"), 2) << run.out;
    // Strictness 5 runs no threads.
    EXPECT_EQ(Count(run, "PASS threads."), 0) << run.out;
}

TEST_F(ValidateTest, DeterministicChecksOnlyBelowStrictnessFive) {
    const RunResult run = RunPcmHost({"validate", "--strictness", "4"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(Count(run, "PASS random."), 0) << run.out;
    EXPECT_EQ(Count(run, "PASS threads."), 0) << run.out;
    // Without this, a run that printed no checks at all would satisfy the two zero counts above.
    EXPECT_GT(Count(run, "PASS sessions."), 0) << run.out;
}

// The names of the checks that a run reports, in order.
std::vector<std::string> CheckNames(const RunResult& run) {
    std::vector<std::string> names;
    for (const std::string& line : run.OutLines()) {
        if (line.rfind("PASS ", 0) == 0 || line.rfind("FAIL ", 0) == 0 ||
            line.rfind("SKIP ", 0) == 0) {
            names.push_back(line.substr(
                5, line.find(':') == std::string::npos ? std::string::npos : line.find(':') - 5));
        }
    }
    return names;
}

// --list names every check that the highest strictness runs, in its order, each with
// the strictness from which it runs and a description; --only narrows both.
TEST_F(ValidateTest, ListsTheChecksThatARunReports) {
    const RunResult run = RunPcmHost({"validate", "--strictness", "10"});
    const RunResult list = RunPcmHost({"validate", "--list"});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    const std::regex row(R"(^(\S+) +(\d+)  (\S.*)$)");
    std::vector<std::string> listed;
    for (const std::string& line : list.OutLines()) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, row)) << line;
        listed.push_back(match[1].str());
        const int strictness = std::stoi(match[2].str());
        EXPECT_TRUE(strictness >= 1 && strictness <= 10) << line;
        if (listed.back().rfind("threads.", 0) == 0) {
            EXPECT_EQ(strictness, 8) << line;
        } else if (listed.back().rfind("random.", 0) == 0) {
            EXPECT_EQ(strictness, 5) << line;
        }
    }
    EXPECT_EQ(listed, CheckNames(run));
    // Two areas or cases of one name would share a name in every report.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());

    const RunResult some = RunPcmHost({"validate", "--list", "--only", "refusals.*.rate"});
    EXPECT_EQ(some.OutLines().size(), 9u) << some.out;
}

// --only runs the picked checks alone, with their usual names and verdicts, and starts
// no area whose checks it does not pick.
TEST_F(ValidateTest, OnlyRunsThePickedChecks) {
    const RunResult run = RunPcmHost(
        {"validate", "--strictness", "10", "--only", "codec.f*", "--only", "*.vcd.rate"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    ExpectWellFormed(run);
    EXPECT_EQ(CheckNames(run),
              (std::vector<std::string>{"codec.format", "codec.fourcc", "refusals.vcd.rate"}));
    EXPECT_EQ(run.OutLines().back(), "3 passed, 0 failed");

    const RunResult broken =
        RunPcmHost({"validate", "--plugin", std::string(PCMAUDIO_LIB_DIR) + "/e2e_wrong_fourcc.so",
                    "--only", "codec.fourcc"});
    EXPECT_EQ(broken.exitStatus, 1) << broken.out;
    EXPECT_EQ(CheckNames(broken), std::vector<std::string>{"codec.fourcc"});
    EXPECT_TRUE(LeftNothing());
}

TEST_F(ValidateTest, RefusesAnOnlyThatPicksNothing) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
        std::vector<std::string> args{"validate", "--only", "codec.fourcc.*"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = RunPcmHost(args);
        EXPECT_EQ(run.exitStatus, 1) << run.out;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("--only picks no check"), std::string::npos) << run.err;
    }
}

TEST_F(ValidateTest, RefusesAStrictnessOutOfRange) {
    // 0 and 11 lie just outside the scale whose top is 10, and "high" is not a number. All three
    // end with status 2, which keeps a bad argument apart from a failed check.
    for (const char* strictness : {"0", "11", "high"}) {
        const RunResult run = RunPcmHost({"validate", "--strictness", strictness});
        EXPECT_EQ(run.exitStatus, 2) << strictness << "\n" << run.out << run.err;
    }
    EXPECT_EQ(RunPcmHost({"validate", "--repeat", "0"}).exitStatus, 2);
}

}  // namespace
}  // namespace E2E
