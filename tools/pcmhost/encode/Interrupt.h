// Ctrl-C, SIGTERM and SIGHUP (a closed terminal) during an encode: the job stops
// reading and exits with the signal's status, instead of dying midway. What it leaves
// depends on its input (EncodeJob.h): a file with a known end is abandoned with the
// destination as it was; a stream's recording ends there and is committed whole.
#pragma once

#include <pthread.h>
#include <signal.h>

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

// InterruptSignal(), counting a signal that the kernel already holds for the process but
// whose handler has not run yet (the thread chosen for it has not been scheduled). For a
// decision that a signal sent before what the caller saw must change: the end of a pipe
// whose writer the same Ctrl-C ended is then the signal's cut, not the input's end.
int SettledInterruptSignal();

// While it lives, the calling thread leaves the interrupt signals to the threads it
// starts (which call TakeInterrupts() first): a thread that only waits for others is
// otherwise the kernel's first choice for a signal sent to the process, and the worker
// that reads a pipe would see the pipe end before the handler had run on the waiting
// thread.
class InterruptsLeftToWorkers {
public:
    InterruptsLeftToWorkers();
    ~InterruptsLeftToWorkers();
    InterruptsLeftToWorkers(const InterruptsLeftToWorkers&) = delete;
    InterruptsLeftToWorkers& operator=(const InterruptsLeftToWorkers&) = delete;

private:
    sigset_t previous;
};

// Unblocks the interrupt signals in the calling thread, started while its creator held
// InterruptsLeftToWorkers.
void TakeInterrupts();

}  // namespace PcmHost
