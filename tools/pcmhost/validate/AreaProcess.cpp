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
#include <optional>
#include <system_error>

#include "core/HostLanguage.h"

namespace PcmHost::Validate {

namespace {

using Clock = std::chrono::steady_clock;

// The result that a line of the child reports; none for a remark.
std::optional<Status> StatusOf(const std::string& line) {
    if (line.rfind("PASS ", 0) == 0) return Status::Passed;
    if (line.rfind("FAIL ", 0) == 0) return Status::Failed;
    if (line.rfind("SKIP ", 0) == 0) return Status::Skipped;
    return std::nullopt;
}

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
        Result(area.header.name + ".completion", Status::Failed,
               what + " after " + (lastCheck.empty() ? std::string("its start") : lastCheck));
    }

private:
    void Line(const std::string& line) {
        if (line == "END") {
            finished = true;
            return;
        }
        const std::optional<Status> status = StatusOf(line);
        if (status == Status::Passed) {
            lastCheck = line.substr(5);
            Result(lastCheck, *status, {});
        } else if (status) {
            const std::size_t colon = line.find(':');
            lastCheck = line.substr(5, colon == std::string::npos ? std::string::npos : colon - 5);
            Result(lastCheck, *status,
                   colon == std::string::npos ? std::string() : line.substr(colon + 2));
        } else {
            destination.sink.Note(line);
        }
    }

    void Result(const std::string& name, Status status, const std::string& text) {
        const auto now = Clock::now();
        CheckResult result;
        result.name = name;
        result.status = status;
        result.text = text;
        result.run = destination.run;
        result.seed = destination.seed;
        result.seconds = std::chrono::duration<double>(now - since).count();
        since = now;
        destination.totals.Count(status);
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
    // The checks compare the module's own English texts, which a catalogue of the
    // user's language would replace: the hosts of this process load none. The child's
    // own texts turn English with them, as its findings are anyway; the lines are the
    // parent's. After fork this is the process's only thread, as the change needs.
    SetHostLanguage("en");
    Reporter reporter(channel, area.header.name, settings.only);
    try {
        area.run(settings, reporter);
    } catch (const std::exception& exception) {
        reporter.Fail("completion", std::string("an exception escaped: ") + exception.what());
    } catch (...) {
        reporter.Fail("completion", "an exception escaped");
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
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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
        output.FailArea("no end within " + std::to_string(area.header.deadlineSeconds) +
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

void RunArea(const Area& area, RunSettings settings, const std::string& runDir,
             Destination destination) {
    settings.workDir = runDir + "/" + area.header.name;
    std::error_code error;
    std::filesystem::create_directories(settings.workDir, error);
    AreaOutput output(area, destination);
    if (error) {
        output.FailArea("cannot make the work directory " + settings.workDir + ": " +
                        error.message());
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

    const bool timedOut = CollectOutput(channel[0], area.header.deadlineSeconds, output);
    close(channel[0]);
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ReportEnd(area, timedOut, status, output);
    std::filesystem::remove_all(settings.workDir, error);
}

}  // namespace PcmHost::Validate
