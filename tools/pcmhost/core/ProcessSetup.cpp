#include "core/ProcessSetup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace PcmHost {

namespace {

bool closedAtStart[STDERR_FILENO + 1] = {};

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

}  // namespace PcmHost
