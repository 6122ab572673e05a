#include "Interrupt.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace PcmHost {

namespace {

volatile std::sig_atomic_t requestedSignal = 0;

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

void InstallInterruptHandlers() {
    requestedSignal = 0;
    SetAction(OnInterrupt);
}

void RemoveInterruptHandlers() {
    SetAction(SIG_DFL);
}

int InterruptSignal() {
    return requestedSignal;
}

}  // namespace PcmHost
