// A seam for tests: replaces the write(2) and close(2) calls of every file port in the
// process, so that a test can inject ENOSPC or EIO after N bytes, turn writes into
// holes, or have a close fail as it can on NFS or at a quota. Only the tests' build of
// the foundation library (ORXFOUNDATION_IO_SEAM, tests/CMakeLists.txt) has it: the
// installed library neither declares nor exports it.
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

// Same contract as close(2): 0, or -1 with errno set. The descriptor is gone either way.
using CloseFunction = int (*)(int descriptor);

// Any thread. null restores close(2). Returns the function that was installed.
ORXFOUNDATION_API CloseFunction SetCloseFunction(CloseFunction function);

// Any thread. The function that file ports call now; never null.
ORXFOUNDATION_API CloseFunction GetCloseFunction() noexcept;

}  // namespace Corvel::FileIOHooks
