// pcmhost validate: loads a module as a host does and checks it against the codec's
// documented behaviour, area by area. Each area runs in a child process of its own,
// so that a module that crashes or hangs fails that area and the check goes on.
#include <CLI/CLI.hpp>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/PluginSession.h"
#include "validate/Validate.h"
#include "validate/ValidateCommand.h"
#include "validate/ValidateReport.h"

namespace PcmHost {

namespace {

using namespace Validate;
using Clock = std::chrono::steady_clock;

struct Area {
    const char* name;
    int minimumStrictness;
    // Bounds a hang; a conforming module needs a small part of it.
    int deadlineSeconds;
    void (*run)(const RunSettings&, Reporter&);
};

constexpr Area kAreas[] = {
    {"entry", 1, 20, RunEntryChecks},
    {"record", 1, 20, RunRecordChecks},
    {"interfaces", 1, 20, RunInterfaceChecks},
    {"iterator", 1, 20, RunIteratorChecks},
    {"codec", 1, 20, RunCodecChecks},
    {"input", 1, 20, RunInputChecks},
    {"path", 1, 20, RunPathChecks},
    {"settings", 1, 20, RunSettingsChecks},
    {"callback", 1, 20, RunCallbackChecks},
    {"lifetime", 1, 20, RunLifetimeChecks},
    {"instances", 1, 30, RunInstanceChecks},
    {"sessions", 1, 40, RunSessionChecks},
    {"refusals", 1, 30, RunRefusalChecks},
    {"random", 5, 45, RunRandomChecks},
    {"threads", 8, 45, RunThreadChecks},
};

struct Tally {
    int passed = 0;
    int failed = 0;
};

// Where one area's results go, with the run they belong to.
struct Destination {
    ResultSink& sink;
    Tally& tally;
    int run = 1;
    std::uint32_t seed = 0;
};

// Reads the child's result lines as they come and hands each to the sink as a result.
class AreaOutput {
public:
    AreaOutput(const Area& area, Destination destination)
        : area(area), destination(destination), since(Clock::now()) {}

    void Take(const char* data, std::size_t size) {
        pending.append(data, size);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            Line(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }

    bool Finished() const { return finished; }

    // One failure for an area that did not run to its end.
    void FailArea(const std::string& what) {
        Result(std::string(area.name) + ".completion", false,
               what + " after " + (lastCheck.empty() ? std::string("its start") : lastCheck));
    }

private:
    void Line(const std::string& line) {
        if (line == "END") {
            finished = true;
            return;
        }
        if (line.rfind("PASS ", 0) == 0) {
            lastCheck = line.substr(5);
            Result(lastCheck, true, {});
        } else if (line.rfind("FAIL ", 0) == 0) {
            const std::size_t colon = line.find(':');
            lastCheck = line.substr(5, colon == std::string::npos ? std::string::npos : colon - 5);
            Result(lastCheck, false,
                   colon == std::string::npos ? std::string() : line.substr(colon + 2));
        } else {
            destination.sink.Note(line);
        }
    }

    void Result(const std::string& name, bool passed, const std::string& failure) {
        const auto now = Clock::now();
        CheckResult result;
        result.name = name;
        result.passed = passed;
        result.failure = failure;
        result.run = destination.run;
        result.seed = destination.seed;
        result.seconds = std::chrono::duration<double>(now - since).count();
        since = now;
        ++(passed ? destination.tally.passed : destination.tally.failed);
        destination.sink.Check(result);
    }

    const Area& area;
    Destination destination;
    Clock::time_point since;
    std::string pending;
    std::string lastCheck;
    bool finished = false;
};

void RunArea(const Area& area, RunSettings settings, const std::string& runDir,
             Destination destination) {
    settings.workDir = runDir + "/" + area.name;
    std::error_code error;
    std::filesystem::create_directories(settings.workDir, error);
    AreaOutput output(area, destination);
    if (error) {
        output.FailArea("cannot make the work directory " + settings.workDir + ": " + error.message());
        return;
    }

    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        output.FailArea(std::string("cannot make a pipe: ") + std::strerror(errno));
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        output.FailArea(std::string("cannot start a process: ") + std::strerror(errno));
        return;
    }
    if (child == 0) {
        close(channel[0]);
        Reporter reporter(channel[1]);
        try {
            area.run(settings, reporter);
        } catch (const std::exception& exception) {
            reporter.Fail(std::string(area.name) + ".completion",
                          std::string("an exception escaped: ") + exception.what());
        } catch (...) {
            reporter.Fail(std::string(area.name) + ".completion", "an exception escaped");
        }
        reporter.Finish();
        std::fflush(stdout);
        std::fflush(stderr);
        // Nothing of the parent's may run again here: no destructors, no atexit.
        _exit(0);
    }
    close(channel[1]);

    const auto deadline = Clock::now() + std::chrono::seconds(area.deadlineSeconds);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd wait{channel[0], POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t got = read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.Take(buffer, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        output.FailArea("no end within " + std::to_string(area.deadlineSeconds) +
                        " s (a hang or a deadlock); stopped");
    } else if (!output.Finished()) {
        if (WIFSIGNALED(status)) {
            output.FailArea("ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                            strsignal(WTERMSIG(status)) + ")");
        } else {
            output.FailArea("ended with status " + std::to_string(WEXITSTATUS(status)) +
                            " before its last check");
        }
    }
    std::filesystem::remove_all(settings.workDir, error);
}

// dlopen searches the library path for a name without a slash, as PluginSession
// avoids; the same rule finds the module that the session loaded.
std::string LoadPath(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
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
        "\"N passed, M failed\" (the fields of --json are in README.md). Exit status 0\n"
        "when nothing failed, 1 otherwise.");
    return validate;
}

int RunValidate(const ValidateOptions& options) {
    const std::string modulePath = options.plugin.empty() ? DefaultModulePath() : options.plugin;
    std::error_code error;
    std::string runDir =
        (std::filesystem::temp_directory_path(error) / "pcmhost-validate-XXXXXX").string();
    if (error || mkdtemp(runDir.data()) == nullptr) {
        PrintError("cannot make a private directory for the check's files");
        return kExitFailure;
    }
    struct RemoveOnExit {
        std::string dir;
        ~RemoveOnExit() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } removeOnExit{runDir};

    std::unique_ptr<ResultSink> sink = options.json ? MakeJsonSink() : MakeTextSink();
    if (!options.junitPath.empty()) {
        sink = MakeSinkPair(std::move(sink), MakeJUnitSink(options.junitPath));
    }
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
        if (load.passed) {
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
                    sink->Note("Run " + std::to_string(run + 1) + " of " +
                               std::to_string(options.repeat) + ", seed " +
                               std::to_string(settings.seed));
                }
                for (const Area& area : kAreas) {
                    if (options.strictness >= area.minimumStrictness) {
                        RunArea(area, settings, runDir,
                                Destination{*sink, tally, run + 1, settings.seed});
                    }
                }
            }
            if (handle) dlclose(handle);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!sink->Finish(tally.passed, tally.failed, seconds)) return kExitFailure;
    return tally.failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace PcmHost
