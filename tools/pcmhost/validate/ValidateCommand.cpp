// pcmhost validate: loads a module as a host does and checks it against the codec's
// documented behaviour, area by area (AreaProcess.h), each area a table of cases
// (Cases.h), the results going to a ResultSink (ValidateReport.h).
#include <CLI/CLI.hpp>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/PluginSession.h"
#include "validate/AreaProcess.h"
#include "validate/Validate.h"
#include "validate/ValidateCommand.h"
#include "validate/ValidateReport.h"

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
    RunDirectory(RunDirectory&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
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

// Every run of --repeat, each area whose strictness is reached, on the module the
// anchor session has loaded.
void RunAreas(const ValidateOptions& options, const std::string& modulePath, PluginSession& anchor,
              const std::string& runDir, ResultSink& sink, Tally& tally) {
    void* handle = dlopen(LoadPath(modulePath).c_str(), RTLD_NOW | RTLD_NOLOAD);
    void* symbol = handle ? dlsym(handle, Corvel::kEntryPointName) : nullptr;
    RunSettings settings;
    settings.modulePath = modulePath;
    settings.strictness = options.strictness;
    // POSIX guarantees that a function's address survives the round trip through void*.
    settings.entry = reinterpret_cast<Corvel::VGetCodecIteratorFunction>(symbol);
    settings.anchorHost = &anchor.Host();
    settings.module = handle;
    for (int run = 0; run < options.repeat; ++run) {
        settings.seed = options.seed + static_cast<std::uint32_t>(run);
        if (options.repeat > 1) {
            sink.Note("Run " + std::to_string(run + 1) + " of " + std::to_string(options.repeat) +
                      ", seed " + std::to_string(settings.seed));
        }
        for (const Area& area : Areas()) {
            if (options.strictness >= area.minimumStrictness) {
                RunArea(area, settings, runDir, Destination{sink, tally, run + 1, settings.seed});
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
        "validate", "Check a codec module against the codec's documented behaviour");
    validate->add_option("--plugin", options.plugin, "Codec module to check instead of the default")
        ->type_name("PATH");
    validate
        ->add_option("--strictness", options.strictness,
                     "1-4: deterministic checks; 5-7: also seeded random call sequences; "
                     "8-10: also calls from several threads (default 5)")
        ->check(CLI::Range(1, 10));
    validate->add_option("--seed", options.seed, "Seed of the random call sequences (default 1)");
    validate->add_option("--repeat", options.repeat, "Run everything N times (default 1)")
        ->check(CLI::Range(1, 1000));
    validate->add_flag("--json", options.json,
                       "Print one JSON object with every check instead of the lines");
    validate->add_option("--junit", options.junitPath,
                         "Also write the results as a JUnit XML file, one test suite per area")
        ->type_name("FILE");
    validate->footer(
        "Prints one line per check, PASS <name> or FAIL <name>: <what differed>, and last\n"
        "\"N passed, M failed\" (the fields of --json: man pcmhost, JSON OUTPUT). Exit status 0\n"
        "when nothing failed, 1 otherwise.");
    return validate;
}

int RunValidate(const ValidateOptions& options) {
    const std::string modulePath = options.plugin.empty() ? DefaultModulePath() : options.plugin;
    const std::optional<RunDirectory> runDir = RunDirectory::Make();
    if (!runDir) {
        PrintError("cannot make a private directory for the check's files");
        return kExitFailure;
    }
    const std::unique_ptr<ResultSink> sink = MakeSink(options);
    const auto started = Clock::now();
    sink->Start({modulePath, options.strictness, options.seed, options.repeat});
    Tally tally;
    {
        // The first entry call of the process: the module keeps this host's memory
        // service, and stays loaded for the whole check.
        PluginSession anchor;
        CheckResult load{"module.load", anchor.Open(modulePath), {}, 1, options.seed, 0};
        if (!load.passed) {
            load.failure = "the module could not be loaded, entered and asked for its codec "
                           "(the reason is on standard error)";
        }
        ++(load.passed ? tally.passed : tally.failed);
        sink->Check(load);
        if (load.passed) RunAreas(options, modulePath, anchor, runDir->Path(), *sink, tally);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!sink->Finish(tally.passed, tally.failed, seconds)) return kExitFailure;
    return tally.failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace PcmHost
