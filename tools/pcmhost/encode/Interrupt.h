// Ctrl-C, SIGTERM and SIGHUP (a closed terminal) during an encode: the job stops
// reading and exits with the signal's status, instead of dying midway. What it leaves
// depends on its input (EncodeJob.h): a file with a known end is abandoned with the
// destination as it was; a stream's recording ends there and is committed whole.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

namespace PcmHost {

// The handlers for SIGINT, SIGTERM and SIGHUP while it lives, installed without
// SA_RESTART so that a blocking read or open returns; the default actions after. One
// owner for a whole encode command (a single job or a batch), from before its input is
// opened: a signal while a header is awaited or a pipe is spooled is caught too.
class InterruptHandlers {
public:
    InterruptHandlers();
    ~InterruptHandlers();
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

private:
    void Repeat();

    pthread_t owner;  // the thread that made the handlers: the one that runs the job
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::thread repeater;
};

// The signal that asked the job to stop, or 0.
int InterruptSignal();

// Waits until a stream has input (or its end); false once a signal has asked the job to
// stop. The signal is looked at now and then: one that came just before a read would
// not end that read, which could wait for ever.
bool AwaitInput(int descriptor);

}  // namespace PcmHost
