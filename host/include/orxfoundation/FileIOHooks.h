// A seam for tests: replaces the write(2) call of every file port in the process, so
// that a test can inject ENOSPC or EIO after N bytes, or turn writes into holes.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "orxfoundation/Export.h"

namespace Corvel::FileIOHooks {

// Same contract as write(2): bytes written, or -1 with errno set.
using WriteFunction = ssize_t (*)(int descriptor, const void* data, std::size_t size);

// Any thread. null restores write(2). Returns the function that was installed.
ORXFOUNDATION_API WriteFunction SetWriteFunction(WriteFunction function);

// Any thread. The function that file ports call now; never null.
ORXFOUNDATION_API WriteFunction GetWriteFunction() noexcept;

}  // namespace Corvel::FileIOHooks
