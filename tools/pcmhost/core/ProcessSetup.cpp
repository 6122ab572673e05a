#include "core/ProcessSetup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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
