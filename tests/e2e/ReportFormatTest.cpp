// pcmhost validate --json and --junit: the reports parse with tools of their own
// formats and say the same as the lines a person reads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <utility>
#include <string>

#include "Support.h"

namespace E2E {
namespace {

const std::string kWrongModule = PCMAUDIO_LIB_DIR "/e2e_wrong_fourcc.so";

// The check names of "PASS name", "FAIL name: ..." and "SKIP name: ..." lines, by result.
struct LineResults {
    std::set<std::string> passed;
    std::set<std::string> failed;
    std::set<std::string> skipped;
};
LineResults ParseLines(const RunResult& run) {
    LineResults results;
    for (const std::string& line : run.OutLines()) {
        if (line.rfind("PASS ", 0) == 0) results.passed.insert(line.substr(5));
        if (line.rfind("FAIL ", 0) == 0) results.failed.insert(line.substr(5, line.find(':') - 5));
        if (line.rfind("SKIP ", 0) == 0) results.skipped.insert(line.substr(5, line.find(':') - 5));
    }
    return results;
}

std::string XPath(const std::string& file, const std::string& expression) {
    const RunResult run = RunProgram("xmllint", {"--xpath", expression, file});
    EXPECT_EQ(run.exitStatus, 0) << expression << ": " << run.err;
    std::string value = run.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

class ReportFormatTest : public ScratchDirTest, public ::testing::WithParamInterface<std::string> {
protected:
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> args{"validate", "--strictness", "1"};
        if (!GetParam().empty()) args.insert(args.end(), {"--plugin", GetParam()});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

TEST_P(ReportFormatTest, JsonHoldsEveryCheckOfTheLines) {
    const RunResult lines = RunPcmHost(Args({}));
    const LineResults expected = ParseLines(lines);
    ASSERT_FALSE(expected.passed.empty()) << lines.out;

    const RunResult run = RunPcmHost(Args({"--json"}));
    EXPECT_EQ(run.exitStatus, lines.exitStatus);
    nlohmann::json report;
    ASSERT_NO_THROW(report = nlohmann::json::parse(run.out)) << run.out;
    EXPECT_EQ(report["kind"], "validate");
    EXPECT_EQ(report["strictness"], 1);
    EXPECT_EQ(report["seed"], 1);
    LineResults found;
    for (const auto& check : report["checks"]) {
        const std::string name = check["name"];
        EXPECT_EQ(check["area"], name.substr(0, name.find('.')));
        const bool passed = check["passed"].get<bool>();
        const bool skipped = check["skipped"].get<bool>();
        EXPECT_FALSE(passed && skipped) << check;
        EXPECT_EQ(passed || skipped, check["failure"].is_null()) << check;
        EXPECT_EQ(!skipped, check["reason"].is_null()) << check;
        if (!passed && !skipped) {
            EXPECT_FALSE(check["failure"].get<std::string>().empty()) << check;
        }
        if (skipped) {
            EXPECT_FALSE(check["reason"].get<std::string>().empty()) << check;
        }
        (passed ? found.passed : skipped ? found.skipped : found.failed).insert(name);
    }
    EXPECT_EQ(found.passed, expected.passed);
    EXPECT_EQ(found.failed, expected.failed);
    EXPECT_EQ(found.skipped, expected.skipped);
    EXPECT_EQ(report["passed"], expected.passed.size());
    EXPECT_EQ(report["failed"], expected.failed.size());
    EXPECT_EQ(report["skipped"], expected.skipped.size());
    // The wrong module exports no record functions, so some of its checks are skipped.
    EXPECT_EQ(expected.skipped.empty(), GetParam().empty());
    EXPECT_EQ(run.exitStatus == 0, expected.failed.empty());
}

TEST_P(ReportFormatTest, JUnitFileParsesAsXmlAndCountsTheSameChecks) {
    const std::string junit = Path("report.xml");
    const RunResult run = RunPcmHost(Args({"--junit", junit}));
    const LineResults expected = ParseLines(run);
    ASSERT_TRUE(Exists(junit)) << run.err;

    const RunResult parsed = RunProgram("xmllint", {"--noout", junit});
    ASSERT_EQ(parsed.exitStatus, 0) << parsed.err;
    const std::size_t total =
        expected.passed.size() + expected.failed.size() + expected.skipped.size();
    EXPECT_EQ(XPath(junit, "count(//testcase)"), std::to_string(total));
    EXPECT_EQ(XPath(junit, "count(//testcase/failure)"), std::to_string(expected.failed.size()));
    EXPECT_EQ(XPath(junit, "count(//testcase/skipped)"), std::to_string(expected.skipped.size()));
    EXPECT_EQ(XPath(junit, "string(/testsuites/@tests)"), std::to_string(total));
    EXPECT_EQ(XPath(junit, "string(/testsuites/@failures)"),
              std::to_string(expected.failed.size()));
    EXPECT_EQ(XPath(junit, "string(/testsuites/@skipped)"),
              std::to_string(expected.skipped.size()));
    // Each suite's counts are its own test cases.
    EXPECT_EQ(XPath(junit, "count(//testsuite[count(testcase) != @tests])"), "0");
    EXPECT_EQ(XPath(junit, "count(//testsuite[count(testcase/skipped) != @skipped])"), "0");
    for (const std::string& name : expected.failed) {
        EXPECT_EQ(XPath(junit, "count(//testcase[@name='" + name + "']/failure)"), "1") << name;
    }
    for (const std::string& name : expected.skipped) {
        EXPECT_EQ(XPath(junit, "count(//testcase[@name='" + name + "']/skipped[@message])"), "1")
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, ReportFormatTest, ::testing::Values("", kWrongModule),
                         [](const auto& row) {
                             return std::string(row.param.empty() ? "the_codec" : "wrong_fourcc");
                         });

// Named once, with the operating system's text: a folder that is missing, a full disk.
TEST(ReportFormatFailureTest, AJUnitFileThatCannotBeWrittenFailsTheRun) {
    for (const auto& [path, cause] :
         {std::pair<std::string, std::string>{"/nonexistent-folder/report.xml",
                                              "No such file or directory"},
          std::pair<std::string, std::string>{"/dev/full", "No space left on device"}}) {
        const RunResult run = RunPcmHost({"validate", "--strictness", "1", "--junit", path});
        EXPECT_EQ(run.exitStatus, 1);
        const std::string line = "pcmhost: cannot write the JUnit report " + path + ": " + cause;
        EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("JUnit"), run.err.rfind("JUnit")) << run.err;
    }
}

}  // namespace
}  // namespace E2E
