#include "Interrupt.h"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace PcmHost {

namespace {

// Atomic rather than volatile: worker threads read it while the handler writes it.
std::atomic<int> requestedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void OnInterrupt(int signalNumber) {
    requestedSignal = signalNumber;
}

void SetAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

}  // namespace

InterruptHandlers::InterruptHandlers() {
    requestedSignal = 0;
    SetAction(OnInterrupt);
}

InterruptHandlers::~InterruptHandlers() {
    SetAction(SIG_DFL);
}

int InterruptSignal() {
    return requestedSignal.load();
}

}  // namespace PcmHost
