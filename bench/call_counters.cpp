// Counts every operator new and every pthread_mutex_lock of the process, per thread.
// In a file of their own, so that no caller inlines the replaced allocation functions.
#include "call_counters.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Per thread and unsynchronised, so that counting costs a few instructions.
thread_local std::uint64_t allocationCount = 0;
thread_local std::uint64_t lockCount = 0;

}  // namespace

namespace Bench {

std::uint64_t AllocationCount() noexcept { return allocationCount; }
std::uint64_t LockCount() noexcept { return lockCount; }

}  // namespace Bench

void* operator new(std::size_t size) {
    ++allocationCount;
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocationCount;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

// Interposes pthread_mutex_lock for the whole process (the link exports it, so the
// shared libraries' calls arrive here too) and counts before handing on.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using LockFunction = int (*)(pthread_mutex_t*);
    // No function-local static: its guard could lock, and land here again.
    static std::atomic<LockFunction> next{nullptr};
    LockFunction function = next.load(std::memory_order_relaxed);
    if (!function) {
        function = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        next.store(function, std::memory_order_relaxed);
    }
    ++lockCount;
    return function(mutex);
}
