#include <cstddef>
#include <cstdlib>
#include <limits>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {

MemoryService::MemoryService() { TakeFirstReference(); }

void* MemoryService::Allocate(std::uint64_t size) {
    // No object can be larger than PTRDIFF_MAX; refusing such a size here keeps the
    // answer a plain null instead of whatever the allocator does with it.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        return nullptr;
    }
    // A request for 0 bytes still gets a block of its own, so that null always means failure.
    return std::malloc(size == 0 ? 1 : static_cast<std::size_t>(size));
}

void MemoryService::Free(void* memory) { std::free(memory); }

}  // namespace Corvel::Runtime
