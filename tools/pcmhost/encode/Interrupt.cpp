#include "Interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace PcmHost {

namespace {

// Atomic rather than volatile: worker threads read it while the handler writes it.
std::atomic<int> requestedSignal{0};
// The write end of the pipe that wakes the repeater; -1 while no handlers are in place.
std::atomic<int> wakeDescriptor{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void OnInterrupt(int signalNumber) {
    requestedSignal = signalNumber;
    const int wake = wakeDescriptor.load();
    if (wake >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(wake, &byte, 1);
    }
}

void SetAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signalNumber);
    return set;
}

}  // namespace

InterruptHandlers::InterruptHandlers() : owner(pthread_self()) {
    requestedSignal = 0;
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeDescriptor = wake[1];
        // The repeater never takes the signals itself: they reach the threads that work.
        const sigset_t blocked = InterruptSignals();
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        repeater = std::thread([this] { Repeat(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    SetAction(OnInterrupt);
}

InterruptHandlers::~InterruptHandlers() {
    SetAction(SIG_DFL);
    if (repeater.joinable()) {
        stopping = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = write(wake[1], &byte, 1);
        repeater.join();
    }
    wakeDescriptor = -1;
    for (const int descriptor : wake) {
        if (descriptor >= 0) close(descriptor);
    }
}

// A signal that lands just before a blocking call (a write into a reader that stalls,
// an open of a FIFO without a reader) is handled before the call begins, and the call
// then waits for ever. Once a signal has come, it is sent again to the owning thread
// every 100 ms, so that such a call returns with EINTR and sees the request.
void InterruptHandlers::Repeat() {
    pollfd waiting{wake[0], POLLIN, 0};
    while (!stopping) {
        const int timeout = requestedSignal.load() != 0 ? 100 : -1;
        if (poll(&waiting, 1, timeout) > 0) {
            char drained[64];
            while (read(wake[0], drained, sizeof drained) > 0) {
            }
        }
        if (stopping) break;
        if (const int signalNumber = requestedSignal.load(); signalNumber != 0) {
            pthread_kill(owner, signalNumber);
        }
    }
}

int InterruptSignal() {
    return requestedSignal.load();
}

int SettledInterruptSignal() {
    if (const int signalNumber = requestedSignal.load(); signalNumber != 0) return signalNumber;
    // Blocked, a pending signal shows in sigpending, whichever thread the kernel chose
    // for it; unblocking it again makes this thread take it, if it may, before the call
    // returns.
    const sigset_t interrupts = InterruptSignals();
    sigset_t previous;
    sigset_t pending;
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    const bool looked = sigpending(&pending) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        if (!looked || !sigismember(&pending, signalNumber)) continue;
        // Its handler, wherever it runs, records it too.
        int none = 0;
        requestedSignal.compare_exchange_strong(none, signalNumber);
        break;
    }
    return requestedSignal.load();
}

InterruptsLeftToWorkers::InterruptsLeftToWorkers() {
    const sigset_t interrupts = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
}

InterruptsLeftToWorkers::~InterruptsLeftToWorkers() {
    // A signal sent to this thread meanwhile (the repeater's) is handled now.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void TakeInterrupts() {
    const sigset_t interrupts = InterruptSignals();
    pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);
}

}  // namespace PcmHost
