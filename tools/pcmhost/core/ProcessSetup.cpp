#include "core/ProcessSetup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/PluginSession.h"
#include "core/Translation.h"

namespace PcmHost {

namespace {

bool closedAtStart[STDERR_FILENO + 1] = {};
// errno of the first failed write to standard output; the C library's error flag
// keeps that there was one, but not why.
std::atomic<int> standardOutputFailure{0};

}  // namespace

void PrepareProcess() {
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (fcntl(standard, F_GETFD) >= 0 || errno != EBADF) continue;
        closedAtStart[standard] = true;
        // The lowest free number is the one just found closed.
        const int placeholder = open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (placeholder >= 0 && placeholder != standard) close(placeholder);
    }
    signal(SIGPIPE, SIG_IGN);
}

bool WasClosedAtStart(int standardDescriptor) {
    return standardDescriptor >= STDIN_FILENO && standardDescriptor <= STDERR_FILENO &&
           closedAtStart[standardDescriptor];
}

namespace {

// Whether folder, a canonical path, is a folder of this process's descriptor links:
// /proc/PID/fd or /proc/PID/task/TID/fd.
bool IsOwnDescriptorFolder(const std::string& folder) {
    const std::string own = "/proc/" + std::to_string(getpid()) + "/";
    if (folder.rfind(own, 0) != 0) return false;
    const std::string rest = folder.substr(own.size());
    return rest == "fd" ||
           (rest.rfind("task/", 0) == 0 && rest.size() > 3 &&
            rest.compare(rest.size() - 3, 3, "/fd") == 0 && rest.find('/', 5) == rest.size() - 3);
}

}  // namespace

int ClosedStandardDescriptorNamed(const std::string& path) {
    if (!WasClosedAtStart(STDIN_FILENO) && !WasClosedAtStart(STDOUT_FILENO) &&
        !WasClosedAtStart(STDERR_FILENO)) {
        return -1;
    }
    // Follows the links one at a time: resolving the whole name would pass through
    // the descriptor's own link to /dev/null and lose which descriptor it was.
    std::filesystem::path current = path;
    for (int link = 0; link < 40; ++link) {
        const std::filesystem::path folder =
            current.has_parent_path() ? current.parent_path() : ".";
        if (char* resolved = realpath(folder.c_str(), nullptr)) {
            const bool descriptors = IsOwnDescriptorFolder(resolved);
            std::free(resolved);
            const std::string name = current.filename().string();
            if (descriptors && name.size() == 1 && name[0] >= '0' && name[0] <= '2' &&
                WasClosedAtStart(name[0] - '0')) {
                return name[0] - '0';
            }
        }
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            return -1;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) return -1;
        current = target.is_absolute() ? target : folder / target;
    }
    return -1;
}

bool FlushStandardOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    int expected = 0;
    standardOutputFailure.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
    return false;
}

int FinishStandardOutput(int status) {
    // A reader that went away (head) took what it wanted: no job fails for it.
    if (FlushStandardOutput() || standardOutputFailure.load() == EPIPE) return status;
    PrintError(TrFormat("cannot write standard output: {1}",
                        {std::system_category().message(standardOutputFailure.load())}));
    return status == kExitSuccess ? kExitFailure : status;
}

}  // namespace PcmHost
