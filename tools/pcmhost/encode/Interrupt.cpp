#include "Interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace PcmHost {

namespace {

// Atomic: worker threads read it while the repeater writes it.
std::atomic<int> requestedSignal{0};

// Ignored by default, so one that comes after the handlers are gone does nothing.
constexpr int kWakeSignal = SIGURG;

extern "C" void OnWake(int) {}

void SetWakeAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(kWakeSignal, &action, nullptr);
}

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signalNumber);
    return set;
}

// The interrupt signal that the process or the calling thread holds, or 0; the thread
// must block them.
int PendingInterrupt() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&pending, signalNumber)) return signalNumber;
    }
    return 0;
}

}  // namespace

InterruptHandlers::InterruptHandlers() : owner(pthread_self()) {
    requestedSignal = 0;
    const sigset_t interrupts = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &interrupts, &previousMask);
    signals = signalfd(-1, &interrupts, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals >= 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        SetWakeAction(OnWake);
        repeater = std::thread([this] { Repeat(); });
        return;
    }
    // Without a thread to take them the signals keep their default actions.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

InterruptHandlers::~InterruptHandlers() {
    if (repeater.joinable()) {
        stopping = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = write(wake[1], &byte, 1);
        repeater.join();
        SetWakeAction(SIG_DFL);
        // A signal recorded from the kernel's pending set (SettledInterruptSignal) that
        // the repeater had not taken yet already stopped the job: taken here, it does
        // not end the process too once the mask is restored.
        if (const int recorded = requestedSignal.load(); recorded != 0) {
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, recorded);
            const timespec now{0, 0};
            sigtimedwait(&only, nullptr, &now);
        }
    }
    for (const int descriptor : {signals, wake[0], wake[1]}) {
        if (descriptor >= 0) close(descriptor);
    }
    // A signal that came after the repeater stopped takes its default action now.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

void InterruptHandlers::Repeat() {
    pollfd waiting[2] = {{signals, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stopping) {
        const int timeout = requestedSignal.load() != 0 ? 100 : -1;
        if (poll(waiting, 2, timeout) > 0 && (waiting[1].revents & POLLIN) != 0) {
            char drained[64];
            while (read(wake[0], drained, sizeof drained) > 0) {
            }
        }
        if (stopping) break;
        // Recorded first, taken after: no moment when it is neither.
        if (const int pending = PendingInterrupt(); pending != 0) requestedSignal = pending;
        signalfd_siginfo taken;
        while (read(signals, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
            requestedSignal = static_cast<int>(taken.ssi_signo);
        }
        if (requestedSignal.load() != 0) pthread_kill(owner, kWakeSignal);
    }
}

int InterruptSignal() { return requestedSignal.load(); }

bool AwaitInput(int descriptor) {
    for (;;) {
        if (InterruptSignal() != 0) return false;
        pollfd entry{descriptor, POLLIN, 0};
        if (poll(&entry, 1, 100) > 0) return true;
    }
}

int SettledInterruptSignal() {
    // Pending first, recorded after: the repeater records a signal before it takes it.
    if (const int pending = PendingInterrupt(); pending != 0) {
        int none = 0;
        requestedSignal.compare_exchange_strong(none, pending);
    }
    return requestedSignal.load();
}

void WakeForInterrupt(pthread_t thread) { pthread_kill(thread, kWakeSignal); }

}  // namespace PcmHost
