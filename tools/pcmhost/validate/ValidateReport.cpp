/*
 * Turns the events of a validation run (start, remarks, check results, finish) into text lines, a
 * JSON object or a JUnit XML file. The text sink prints as events arrive. The JSON and JUnit sinks
 * gather results in memory and write them in Finish, so a run that ends before Finish leaves no
 * report from them. Start has to come before the first check, because it supplies the run's
 * description and resets the JSON list of checks. A pair sink passes each event on to two others,
 * so one run can feed the terminal and a file. The concrete classes are local to this file and are
 * reached through the factories at the end.
 */
#include "validate/ValidateReport.h"
#include "core/PluginSession.h"
#include "core/ProcessSetup.h"
#include "core/ShownName.h"
#include "core/Translation.h"
#include "validate/Validate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

namespace PcmHost::Validate {
namespace {

// A line names the module and may quote what it said: any control character in them
// is escaped, so that it cannot forge a line of the report or reach the terminal.
void PrintLine(const std::string& line) {
    // The newline is written separately: as part of the line it would be a control character and
    // be escaped too.
    std::fputs(EscapeControls(line).c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushing line by line keeps what was already printed if a module under test brings the
    // process down.
    FlushStandardOutput();
}

// "codec.fourcc" gives "codec". For a name without a dot, find returns npos and substr returns the
// whole name, which then is its own area.
std::string AreaOf(const std::string& name) { return name.substr(0, name.find('.')); }

// The lines are in the user's language but for the checks' names and their findings;
// a result's text is looked up whole, which translates a text marked with gettext_noop
// (a skip reason) and leaves findings as they are.
class TextSink final : public ResultSink {
public:
    void Start(const RunDescription& run) override {
        std::string line =
            TrFormat("Checking {1} at strictness {2}, seed {3}",
                     {run.modulePath, std::to_string(run.strictness), std::to_string(run.seed)});
        // The run count is mentioned only when checks are repeated.
        if (run.runs > 1) line += TrFormat(", {1} runs", {std::to_string(run.runs)});
        PrintLine("# " + line);
    }
    void Note(const std::string& text) override { PrintLine("# " + text); }
    void Check(const CheckResult& result) override {
        // A passed check prints its name alone, as its text is empty; the other two go through
        // Print, which appends the finding or the reason.
        switch (result.status) {
        // TRANSLATORS: the words that start the lines of pcmhost validate's checks.
        case Status::Passed: PrintLine(TrContext("validate", "PASS") + (" " + result.name)); break;
        case Status::Failed: Print(TrContext("validate", "FAIL"), result); break;
        case Status::Skipped: Print(TrContext("validate", "SKIP"), result); break;
        }
    }
    bool Finish(const Totals& totals, double seconds) override {
        PrintLine("# " + FormatDecimal(seconds, 1) + " s");
        std::string summary = TrFormat("{1} passed, {2} failed", {std::to_string(totals.passed),
                                                                  std::to_string(totals.failed)});
        // The skipped count appears only when there is one: "12 passed, 0 failed" but "12 passed,
        // 0 failed, 3 skipped".
        if (totals.skipped > 0) {
            summary += TrFormat(", {1} skipped", {std::to_string(totals.skipped)});
        }
        PrintLine(summary);
        // PrintLine drops the result of its own flushes, so this last flush decides whether the
        // report counts as written.
        return FlushStandardOutput();
    }

private:
    static void Print(const char* status, const CheckResult& result) {
        // The parentheses matter: status and " " are both plain character pointers, which cannot
        // be added, so the part in parentheses has to become a std::string first.
        PrintLine(status + (" " + result.name + ": ") + Translated(result.text));
    }
};

// Builds one object during the run and prints it whole in Finish. ordered_json keeps keys in the
// order they were first set, so the order of the assignments is the order in the output.
class JsonSink final : public ResultSink {
public:
    void Start(const RunDescription& run) override {
        report["kind"] = "validate";
        report["module"] = run.modulePath;
        report["strictness"] = run.strictness;
        report["seed"] = run.seed;
        report["runs"] = run.runs;
        // Set up front so that a run without results still has "checks": [] and not a missing key.
        report["checks"] = nlohmann::ordered_json::array();
    }
    // Remarks are dropped because standard output must hold nothing but the JSON object; each
    // check's entry carries its own run and seed.
    void Note(const std::string&) override {}
    void Check(const CheckResult& result) override {
        // Gives the text under the key that fits the status and null under the other: a failed
        // check has "failure" set and "reason" null, a skipped one the reverse, a passed one null
        // in both.
        const auto textIf = [&result](Status status) {
            return result.status == status ? nlohmann::ordered_json(result.text)
                                           : nlohmann::ordered_json(nullptr);
        };
        report["checks"].push_back({{"name", result.name},
                                    {"area", AreaOf(result.name)},
                                    {"passed", result.status == Status::Passed},
                                    {"failure", textIf(Status::Failed)},
                                    {"run", result.run},
                                    {"seed", result.seed},
                                    {"skipped", result.status == Status::Skipped},
                                    {"reason", textIf(Status::Skipped)}});
    }
    bool Finish(const Totals& totals, double seconds) override {
        // At this level "passed" and "skipped" are counts, whereas in a check's entry the same
        // keys are booleans.
        report["passed"] = totals.passed;
        report["failed"] = totals.failed;
        report["seconds"] = seconds;
        report["skipped"] = totals.skipped;
        // A module's texts may be any bytes: invalid UTF-8 becomes U+FFFD, not an abort.
        const std::string text =
            report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::printf("%s\n", text.c_str());
        return FlushStandardOutput();
    }

private:
    nlohmann::ordered_json report;
};

// Text as XML character data or attribute value: the five special characters escaped,
// characters XML 1.0 cannot hold (controls other than tab, newline, return; broken
// UTF-8) replaced, so that whatever a module reports, the file parses.
std::string XmlText(const std::string& text) {
    // The JSON library's replacing serialiser is the one UTF-8 check in the program.
    const std::string valid =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Dumping yields a quoted JSON literal with its own escapes; parsing it back removes those and
    // leaves the original text with just the broken UTF-8 replaced.
    const std::string clean = nlohmann::json::parse(valid).get<std::string>();
    std::string out;
    for (const char c : clean) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for controls below
        // 0x20, which would destroy multi-byte UTF-8 characters.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                out += "\xEF\xBF\xBD";
            } else {
                out += c;
            }
        }
    }
    return out;
}

// Groups results into one suite per area and writes the file in Finish, because the opening tags
// carry totals that are not known until the last check has run.
class JUnitSink final : public ResultSink {
public:
    explicit JUnitSink(std::string path) : path(std::move(path)) {}
    void Start(const RunDescription& run) override { description = run; }
    void Note(const std::string&) override {}
    void Check(const CheckResult& result) override {
        // The reference is used up before the next call of SuiteFor, which may grow the vector and
        // move the suites.
        Suite& suite = SuiteFor(AreaOf(result.name));
        suite.cases.push_back(result);
        suite.totals.Count(result.status);
        suite.seconds += result.seconds;
    }
    bool Finish(const Totals& totals, double seconds) override {
        // Cleared so that an error left by an earlier call is not blamed for this one; if it is
        // still 0 after a failure, Failed prints a general text instead.
        errno = 0;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return Failed(errno);
        // Holds just fixed text and numbers. Paths, names and findings are streamed directly,
        // since snprintf would cut them at 255 characters.
        char line[256];
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        std::snprintf(line, sizeof line,
                      "<testsuites name=\"pcmhost validate\" tests=\"%d\" failures=\"%d\" "
                      "errors=\"0\" skipped=\"%d\" time=\"%.3f\">\n",
                      totals.passed + totals.failed + totals.skipped, totals.failed, totals.skipped,
                      seconds);
        out << line;
        for (const auto& [area, suite] : suites) {
            std::snprintf(
                line, sizeof line,
                " tests=\"%zu\" failures=\"%d\" errors=\"0\" skipped=\"%d\" time=\"%.3f\">\n",
                suite.cases.size(), suite.totals.failed, suite.totals.skipped, suite.seconds);
            out << "  <testsuite name=\"" << XmlText(area) << "\"" << line;
            out << "    <properties>\n"
                << "      <property name=\"module\" value=\"" << XmlText(description.modulePath)
                << "\"/>\n"
                << "      <property name=\"strictness\" value=\"" << description.strictness
                << "\"/>\n"
                << "      <property name=\"seed\" value=\"" << description.seed << "\"/>\n"
                << "    </properties>\n";
            for (const CheckResult& check : suite.cases) {
                // Starts with the quote that closes the name attribute and leaves the tag open, so
                // that a passed check can end it with "/>" and the others with ">" and a child
                // element.
                std::snprintf(line, sizeof line, "\" time=\"%.3f\"", check.seconds);
                std::string name = check.name;
                // With repeats the same check occurs once per run; the suffix, as in "codec.fourcc
                // (run 2)", tells the entries apart.
                if (description.runs > 1) name += " (run " + std::to_string(check.run) + ")";
                out << "    <testcase classname=\"pcmhost.validate." << XmlText(area)
                    << "\" name=\"" << XmlText(name) << line;
                switch (check.status) {
                case Status::Passed: out << "/>\n"; break;
                case Status::Failed:
                    out << ">\n      <failure message=\"" << XmlText(check.text) << "\">"
                        << XmlText(check.text) << "</failure>\n    </testcase>\n";
                    break;
                case Status::Skipped:
                    out << ">\n      <skipped message=\"" << XmlText(check.text)
                        << "\"/>\n    </testcase>\n";
                    break;
                }
            }
            out << "  </testsuite>\n";
        }
        out << "</testsuites>\n";
        // Closing writes out what the stream still buffers, so a full disk may show up only here.
        // The stream is therefore tested after the close and not before it.
        out.close();
        if (!out) return Failed(errno);
        return true;
    }

private:
    // The stream keeps no error code: errno of the call that failed is the cause.
    bool Failed(int cause) const {
        PrintError(TrFormat("cannot write the JUnit report {1}: {2}",
                            {path, cause != 0 ? std::strerror(cause) : Tr("the write failed")}));
        return false;
    }

    struct Suite {
        std::vector<CheckResult> cases;
        Totals totals;
        double seconds = 0;
    };
    // Finds the area's suite or appends a new one. With repeats an area comes round again and
    // lands in its existing suite, so three runs of one check give one suite with three cases.
    // Appending may invalidate references returned earlier.
    Suite& SuiteFor(const std::string& area) {
        for (auto& [name, suite] : suites) {
            if (name == area) return suite;
        }
        suites.emplace_back(area, Suite{});
        return suites.back().second;
    }

    std::string path;
    RunDescription description;
    // In the order the areas ran.
    std::vector<std::pair<std::string, Suite>> suites;
};

// Owns both sinks, which must not be null as they are used unchecked. It is itself a sink, so
// pairs can be nested to feed more than two.
class SinkPair final : public ResultSink {
public:
    SinkPair(std::unique_ptr<ResultSink> first, std::unique_ptr<ResultSink> second)
        : first(std::move(first)), second(std::move(second)) {}
    void Start(const RunDescription& run) override {
        first->Start(run);
        second->Start(run);
    }
    void Note(const std::string& text) override {
        first->Note(text);
        second->Note(text);
    }
    void Check(const CheckResult& result) override {
        first->Check(result);
        second->Check(result);
    }
    bool Finish(const Totals& totals, double seconds) override {
        // The first result is kept in a variable and the second Finish stands left of &&, so a
        // failure of the first report does not keep the second from being written. Either failure
        // makes the result false.
        const bool firstWritten = first->Finish(totals, seconds);
        return second->Finish(totals, seconds) && firstWritten;
    }

private:
    std::unique_ptr<ResultSink> first;
    std::unique_ptr<ResultSink> second;
};

}  // namespace

std::unique_ptr<ResultSink> MakeTextSink() { return std::make_unique<TextSink>(); }
std::unique_ptr<ResultSink> MakeJsonSink() { return std::make_unique<JsonSink>(); }
std::unique_ptr<ResultSink> MakeJUnitSink(const std::string& path) {
    return std::make_unique<JUnitSink>(path);
}
std::unique_ptr<ResultSink> MakeSinkPair(std::unique_ptr<ResultSink> first,
                                         std::unique_ptr<ResultSink> second) {
    return std::make_unique<SinkPair>(std::move(first), std::move(second));
}

}  // namespace PcmHost::Validate
