// pcmhost validate: loads a module as a host does and checks it against the codec's
// documented behaviour, area by area (AreaProcess.h), each area a table of cases
// (Cases.h), the results going to a ResultReporter (Results.h).
#include <CLI/CLI.hpp>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/PluginSession.h"
#include "validate/AreaProcess.h"
#include "validate/Results.h"
#include "validate/Validate.h"
#include "validate/ValidateCommand.h"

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
              const std::string& runDir, ResultReporter& reporter, CountingReporter& results) {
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
        if (options.repeat > 1) reporter.BeginRun(run + 1, options.repeat, settings.seed);
        for (const Area& area : Areas()) {
            if (options.strictness >= area.minimumStrictness) RunArea(area, settings, runDir, results);
        }
    }
    if (handle) dlclose(handle);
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
    validate->footer(
        "Prints one line per check, PASS <name> or FAIL <name>: <what differed>, and last\n"
        "\"N passed, M failed\". Exit status 0 when nothing failed, 1 otherwise.");
    return validate;
}

int RunValidate(const ValidateOptions& options) {
    const std::string modulePath = options.plugin.empty() ? DefaultModulePath() : options.plugin;
    const std::optional<RunDirectory> runDir = RunDirectory::Make();
    if (!runDir) {
        PrintError("cannot make a private directory for the check's files");
        return kExitFailure;
    }
    const auto started = Clock::now();
    TextReporter reporter;
    CountingReporter results(reporter);
    reporter.Begin({modulePath, options.strictness, options.seed, options.repeat});
    {
        // The first entry call of the process: the module keeps this host's memory
        // service, and stays loaded for the whole check.
        PluginSession anchor;
        if (!anchor.Open(modulePath)) {
            results.Result({"module.load", false,
                            "the module could not be loaded, entered and asked for its codec (the "
                            "reason is on standard error)"});
        } else {
            results.Result({"module.load", true, {}});
            RunAreas(options, modulePath, anchor, runDir->Path(), reporter, results);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    reporter.End(results.Totals(), seconds);
    return results.Totals().failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace PcmHost
