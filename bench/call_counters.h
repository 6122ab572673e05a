// Heap allocations and mutex acquisitions made by the calling thread so far. The
// benchmarks read them before and after their timed loops to report allocs/call and
// locks/call.
#pragma once

#include <cstdint>

namespace Bench {

std::uint64_t AllocationCount() noexcept;
std::uint64_t LockCount() noexcept;

}  // namespace Bench
