#include "validate/AreaProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace PcmHost::Validate {

namespace {

using Clock = std::chrono::steady_clock;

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

// The child's side: the area's cases, then END. Never returns.
[[noreturn]] void RunChild(const Area& area, const RunSettings& settings, int channel) {
    Reporter reporter(channel);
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

// Reads the child's lines until the pipe closes; true when the deadline came first.
bool CollectOutput(int channel, int deadlineSeconds, AreaOutput& output) {
    const auto deadline = Clock::now() + std::chrono::seconds(deadlineSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return true;
        pollfd wait{channel, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ready == 0;
        char buffer[4096];
        const ssize_t got = read(channel, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        output.Take(buffer, static_cast<std::size_t>(got));
    }
}

// A child that was stopped, or ended before its last case, fails the area.
void ReportEnd(const Area& area, bool timedOut, int status, AreaOutput& output) {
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
}

}  // namespace

std::span<const Area> Areas() { return kAreas; }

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
        RunChild(area, settings, channel[1]);
    }
    close(channel[1]);

    const bool timedOut = CollectOutput(channel[0], area.deadlineSeconds, output);
    close(channel[0]);
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ReportEnd(area, timedOut, status, output);
    std::filesystem::remove_all(settings.workDir, error);
}

}  // namespace PcmHost::Validate
