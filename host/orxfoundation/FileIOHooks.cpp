#include "orxfoundation/FileIOHooks.h"

#include <unistd.h>

#include <atomic>

namespace Corvel::FileIOHooks {

namespace {

// Ports load this once per write(2) call, so a test may swap it while streams run.
std::atomic<WriteFunction> currentWrite{&::write};
std::atomic<CloseFunction> currentClose{&::close};

}  // namespace

WriteFunction SetWriteFunction(WriteFunction function) {
    return currentWrite.exchange(function ? function : &::write, std::memory_order_acq_rel);
}

WriteFunction GetWriteFunction() noexcept { return currentWrite.load(std::memory_order_acquire); }

CloseFunction SetCloseFunction(CloseFunction function) {
    return currentClose.exchange(function ? function : &::close, std::memory_order_acq_rel);
}

CloseFunction GetCloseFunction() noexcept { return currentClose.load(std::memory_order_acquire); }

}  // namespace Corvel::FileIOHooks
