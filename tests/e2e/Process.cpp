#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace E2E {

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

void CloseIfOpen(int& descriptor) {
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
}

}  // namespace

std::string PcmHostPath() { return std::string(PCMAUDIO_BIN_DIR) + "/pcmhost"; }

std::vector<std::string> RunResult::ErrLines() const { return SplitLines(err); }
std::vector<std::string> RunResult::OutLines() const { return SplitLines(out); }

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, int errPipeBytes) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (errPipeBytes > 0 && fcntl(err[0], F_SETPIPE_SZ, errPipeBytes) < 0) {
        throw std::runtime_error("F_SETPIPE_SZ failed");
    }
    std::vector<std::string> argvStrings;
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input = in[1];
    output = out[0];
    error = err[0];
    fcntl(input, F_SETFL, O_NONBLOCK);
    fcntl(output, F_SETFL, O_NONBLOCK);
    fcntl(error, F_SETFL, O_NONBLOCK);
    // A child that exits early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    CloseIfOpen(input);
    CloseIfOpen(output);
    CloseIfOpen(error);
}

bool Child::Pump(int timeoutMs) {
    pollfd fds[2];
    nfds_t count = 0;
    if (output >= 0) fds[count++] = {output, POLLIN, 0};
    if (error >= 0) fds[count++] = {error, POLLIN, 0};
    if (count == 0) return false;
    if (poll(fds, count, timeoutMs) < 0 && errno != EINTR) return false;
    for (nfds_t index = 0; index < count; ++index) {
        if (fds[index].revents == 0) continue;
        int& descriptor = fds[index].fd == output ? output : error;
        std::string& sink = fds[index].fd == output ? result.out : result.err;
        char buffer[65536];
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            sink.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            CloseIfOpen(descriptor);
        }
    }
    return output >= 0 || error >= 0;
}

void Child::Write(const std::string& data) {
    std::size_t written = 0;
    while (written < data.size() && input >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {input, POLLOUT, 0};
        if (output >= 0) fds[count++] = {output, POLLIN, 0};
        if (error >= 0) fds[count++] = {error, POLLIN, 0};
        if (poll(fds, count, 1000) < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            CloseIfOpen(input);
            break;
        }
        if (fds[0].revents & POLLOUT) {
            const std::size_t chunk = std::min<std::size_t>(data.size() - written, 65536);
            const ssize_t put = write(input, data.data() + written, chunk);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
            } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                CloseIfOpen(input);
                break;
            }
        }
        Pump(0);
    }
}

bool Child::WaitForErr(const std::string& text, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (result.err.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!Pump(100)) return result.err.find(text) != std::string::npos;
    }
    return true;
}

bool Child::WaitUntilInputTaken(std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int queued = 0;
        if (input < 0 || ioctl(input, FIONREAD, &queued) != 0) return false;
        if (queued == 0) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        Pump(10);
    }
}

void Child::CloseInput() { CloseIfOpen(input); }

void Child::Kill(int signalNumber) {
    if (pid > 0) kill(pid, signalNumber);
}

RunResult Child::Finish() {
    CloseInput();
    while (Pump(1000)) {
    }
    return Reap();
}

RunResult Child::FinishWithin(std::chrono::seconds deadline) {
    CloseInput();
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (Pump(100)) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            result.err += "[the test killed the child: still running after " +
                          std::to_string(deadline.count()) + " s]\n";
            break;
        }
    }
    return Reap();
}

RunResult Child::Reap() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdinData, const std::string& cwd) {
    Child child(program, args, cwd);
    child.Write(stdinData);
    return child.Finish();
}

RunResult RunPcmHost(const std::vector<std::string>& args, const std::string& stdinData,
                     const std::string& cwd) {
    return RunProgram(PcmHostPath(), args, stdinData, cwd);
}

}  // namespace E2E
