// pcmhost validate: loads a module as a host does and checks it against the codec's
// documented behaviour, area by area (AreaProcess.h), each area a table of cases
// (Cases.h), the results going to a ResultSink (ValidateReport.h).
#include <CLI/CLI.hpp>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/PluginSession.h"
#include "core/Translation.h"
#include "validate/AreaProcess.h"
#include "validate/Validate.h"
#include "validate/ValidateCommand.h"
#include "validate/ValidateReport.h"
#include "core/ProcessSetup.h"
#include "core/SampleRateOption.h"

namespace PcmHost {

namespace {

using namespace Validate;
using Clock = std::chrono::steady_clock;

// dlopen searches the library path for a name without a slash, as PluginSession
// avoids; the same rule finds the module that the session loaded.
std::string LoadPath(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

// The private directory of the check's files, removed with everything in it.
class RunDirectory {
public:
    static std::optional<RunDirectory> Make() {
        std::error_code error;
        std::string path =
            (std::filesystem::temp_directory_path(error) / "pcmhost-validate-XXXXXX").string();
        if (error || mkdtemp(path.data()) == nullptr) return std::nullopt;
        return RunDirectory(std::move(path));
    }
    RunDirectory(RunDirectory&& other) noexcept : path(std::move(other.path)) {
        other.path.clear();
    }
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;
    RunDirectory& operator=(RunDirectory&&) = delete;
    ~RunDirectory() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    const std::string& Path() const { return path; }

private:
    explicit RunDirectory(std::string path) : path(std::move(path)) {}
    std::string path;
};

// The check that stands for loading the module, which every other check needs.
constexpr const char* kLoadCheck = "module.load";

// The strictness from which a case runs: its own, or its area's when that is higher.
int StrictnessOf(const Area& area, const CaseListing& item) {
    return std::max(item.strictness, area.header.minimumStrictness);
}

// An area runs when the strictness reaches it and --only picks one of its cases; a
// module's answers never change which, so no process is started for nothing.
bool AreaRuns(const Area& area, const ValidateOptions& options) {
    if (options.strictness < area.header.minimumStrictness) return false;
    for (const CaseListing& item : area.cases()) {
        if (options.strictness >= StrictnessOf(area, item) &&
            Selected(options.only, area.header.name + "." + item.name)) {
            return true;
        }
    }
    return false;
}

// Every check that --only picks, by its full name, with the strictness from which it
// runs and what it checks, in the order they run.
std::vector<CaseListing> PickedChecks(const ValidateOptions& options) {
    std::vector<CaseListing> rows;
    if (Selected(options.only, kLoadCheck)) {
        rows.push_back(
            {kLoadCheck, 1, gettext_noop("the module loads, is entered and gives its codec")});
    }
    for (const Area& area : Areas()) {
        for (const CaseListing& item : area.cases()) {
            const std::string name = area.header.name + "." + item.name;
            if (Selected(options.only, name)) {
                rows.push_back({name, StrictnessOf(area, item), item.description});
            }
        }
    }
    return rows;
}

// --list: the picked checks, one a line, described in the user's language; the module
// is not loaded. A description that a table made at run time is already translated,
// and the lookup, finding no English text of that name, leaves it as it is.
int ListChecks(const ValidateOptions& options) {
    const std::vector<CaseListing> rows = PickedChecks(options);
    std::size_t width = 0;
    for (const CaseListing& row : rows) width = std::max(width, row.name.size());
    for (const CaseListing& row : rows) {
        std::printf("%-*s  %2d  %s\n", static_cast<int>(width), row.name.c_str(), row.strictness,
                    Translated(row.description).c_str());
    }
    return FlushStandardOutput() ? kExitSuccess : kExitFailure;
}

// Every run of --repeat, each area whose strictness is reached, on the module the
// anchor session has loaded.
void RunAreas(const ValidateOptions& options, const std::string& modulePath, PluginSession& anchor,
              const std::string& runDir, ResultSink& sink, Totals& totals) {
    void* handle = dlopen(LoadPath(modulePath).c_str(), RTLD_NOW | RTLD_NOLOAD);
    void* symbol = handle ? dlsym(handle, Corvel::kEntryPointName) : nullptr;
    RunSettings settings;
    settings.modulePath = modulePath;
    settings.strictness = options.strictness;
    // POSIX guarantees that a function's address survives the round trip through void*.
    settings.entry = reinterpret_cast<Corvel::VGetCodecIteratorFunction>(symbol);
    settings.anchorHost = &anchor.Host();
    settings.module = handle;
    settings.only = options.only;
    for (int run = 0; run < options.repeat; ++run) {
        settings.seed = options.seed + static_cast<std::uint32_t>(run);
        if (options.repeat > 1) {
            sink.Note(TrFormat("Run {1} of {2}, seed {3}",
                               {std::to_string(run + 1), std::to_string(options.repeat),
                                std::to_string(settings.seed)}));
        }
        for (const Area& area : Areas()) {
            if (AreaRuns(area, options)) {
                RunArea(area, settings, runDir, Destination{sink, totals, run + 1, settings.seed});
            }
        }
    }
    if (handle) dlclose(handle);
}

// The text report, or the JSON object, and beside either the JUnit file if asked for.
std::unique_ptr<ResultSink> MakeSink(const ValidateOptions& options) {
    std::unique_ptr<ResultSink> sink = options.json ? MakeJsonSink() : MakeTextSink();
    if (!options.junitPath.empty()) {
        sink = MakeSinkPair(std::move(sink), MakeJUnitSink(options.junitPath));
    }
    return sink;
}

}  // namespace

CLI::App* AddValidateCommand(CLI::App& app, ValidateOptions& options) {
    CLI::App* validate = app.add_subcommand(
        "validate", Tr("Check a codec module against the codec's documented behaviour"));
    validate
        ->add_option("--plugin", options.plugin, Tr("Codec module to check instead of the default"))
        ->type_name("PATH");
    validate
        ->add_option("--strictness", options.strictness,
                     Tr("1-4: deterministic checks; 5-7: also seeded random call sequences; "
                        "8-10: also calls from several threads (default 5)"))
        ->check(WholeNumberOption(CLI::Range(1, 10)));
    validate
        ->add_option("--seed", options.seed, Tr("Seed of the random call sequences (default 1)"))
        ->check(WholeNumberOption(CLI::Range(std::uint64_t{0}, std::uint64_t{UINT32_MAX}),
                                  NumberOf::Anything, ""));
    validate->add_option("--repeat", options.repeat, Tr("Run everything N times (default 1)"))
        ->check(WholeNumberOption(CLI::Range(1, 1000)));
    validate->add_flag("--json", options.json,
                       Tr("Print one JSON object with every check instead of the lines"));
    validate
        ->add_option("--junit", options.junitPath,
                     Tr("Also write the results as a JUnit XML file, one test suite per area"))
        ->type_name("FILE");
    validate
        ->add_option("--only", options.only,
                     Tr("Run only the checks whose names match PATTERN (shell wildcards, as "
                        "'codec.*'; may be repeated)"))
        ->type_name("PATTERN");
    validate->add_flag("--list", options.list,
                       Tr("Print the checks (name, the strictness from which each runs, what it "
                          "checks) instead of running them"));
    validate->footer(
        // TRANSLATORS: laid out in lines of at most 80 columns, as the help is read.
        Tr("Prints one line per check, PASS <name>, FAIL <name>: <what differed> or SKIP\n"
           "<name>: <why it could not be made>, and last \"N passed, M failed\" (\", K skipped\"\n"
           "when some were); the fields of --json: man pcmhost, JSON OUTPUT. Exit status 0\n"
           "when nothing failed, 1 otherwise."));
    return validate;
}

int RunValidate(const ValidateOptions& options) {
    if (!options.only.empty() && PickedChecks(options).empty()) {
        PrintError(Tr("--only picks no check; --list shows their names"));
        return kExitFailure;
    }
    if (options.list) return ListChecks(options);
    const std::string modulePath = options.plugin.empty() ? DefaultModulePath() : options.plugin;
    const std::optional<RunDirectory> runDir = RunDirectory::Make();
    if (!runDir) {
        PrintError(Tr("cannot make a private directory for the check's files"));
        return kExitFailure;
    }
    const std::unique_ptr<ResultSink> sink = MakeSink(options);
    const auto started = Clock::now();
    sink->Start({modulePath, options.strictness, options.seed, options.repeat});
    Totals totals;
    {
        // The first entry call of the process: the module keeps this host's memory
        // service, and stays loaded for the whole check.
        PluginSession anchor;
        const bool loaded = anchor.Open(modulePath);
        CheckResult load{kLoadCheck, loaded ? Status::Passed : Status::Failed, {}, 1, options.seed,
                         0};
        if (!loaded) {
            load.text = gettext_noop(
                "the module could not be loaded, entered and asked for "
                "its codec (the reason is on standard error)");
        }
        // Reported when picked, and always when it failed: nothing else could run.
        if (!loaded || Selected(options.only, kLoadCheck)) {
            totals.Count(load.status);
            sink->Check(load);
        }
        if (loaded) RunAreas(options, modulePath, anchor, runDir->Path(), *sink, totals);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!sink->Finish(totals, seconds)) return kExitFailure;
    return totals.failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace PcmHost
