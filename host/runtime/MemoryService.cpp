#include <cstdlib>
#include <limits>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {

MemoryService::MemoryService() { TakeFirstReference(); }

void* MemoryService::Allocate(std::uint64_t size) {
    if (size > std::numeric_limits<std::size_t>::max()) return nullptr;
    // A request for 0 bytes still gets a block of its own, so that null always means failure.
    return std::malloc(size == 0 ? 1 : static_cast<std::size_t>(size));
}

void MemoryService::Free(void* memory) { std::free(memory); }

}  // namespace Corvel::Runtime
