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

// Catches SIGINT, SIGTERM and SIGHUP while it lives; their default actions after, for
// a signal that was not recorded (one that was has been answered by the job). One
// owner for a whole encode command (a single job or a batch), from before its input is
// opened, and before any other thread starts: a signal while a header is awaited or a
// pipe is spooled is caught too.
//
// Every thread blocks the three signals (threads inherit the owner's mask), and one
// thread of its own takes them from a signalfd: it records the signal before it takes
// it from the kernel, so a thread that finds none pending finds it recorded
// (SettledInterruptSignal). It then sends a wake signal, whose handler does nothing
// and is installed without SA_RESTART, to the owner at once and again every 100 ms, so
// that a blocking call there (a read, a write into a reader that stalls, the open of a
// FIFO) returns with EINTR and sees the request, also one that began just after the
// last wake.
class InterruptHandlers {
public:
    InterruptHandlers();
    ~InterruptHandlers();
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

private:
    void Repeat();

    pthread_t owner;  // the thread that made the handlers: the one that runs the job
    sigset_t previousMask;
    int signals = -1;  // the signalfd of the three signals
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

// InterruptSignal(), counting a signal that the kernel already holds for the process but
// that has not been recorded yet. For a decision that a signal sent before what the
// caller saw must change: the end of a pipe whose writer the same Ctrl-C ended is then
// the signal's cut, not the input's end.
int SettledInterruptSignal();

// Makes a blocking call on thread return with EINTR, once a signal has been recorded (a
// batch's worker, which is not the owner).
void WakeForInterrupt(pthread_t thread);

}  // namespace PcmHost
