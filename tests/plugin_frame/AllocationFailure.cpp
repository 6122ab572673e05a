// Replaces the global allocation functions so that a test can make one chosen
// allocation fail. Only the thread that armed the failure is affected. Under valgrind,
// pass --soname-synonyms=somalloc=nouserintercepts so that these stay in place.
#include <cstdlib>
#include <new>

#include "FrameTestSupport.h"

namespace {

// Trivially initialised, so that reading them inside operator new never allocates.
thread_local bool armed = false;
thread_local bool fired = false;
thread_local std::size_t failingSize = 0;

void* Allocate(std::size_t size) {
    if (armed && (failingSize == 0 || size == failingSize)) {
        armed = false;
        fired = true;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace Corvel::Testing {

FailingAllocation::FailingAllocation(std::size_t size) {
    failingSize = size;
    fired = false;
    armed = true;
}

FailingAllocation::~FailingAllocation() { armed = false; }

bool FailingAllocation::Fired() const { return fired; }

}  // namespace Corvel::Testing
