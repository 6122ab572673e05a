// The reference count of an object as a host reads it.
#pragma once

#include <cstdint>

#include "corvel/IVUnknown.h"

namespace Corvel::Testing {

// The current reference count of an object, read as a host could: one AddRef and its
// Release, which returns the count after it.
inline std::uint32_t RefCount(IVUnknown* object) {
    object->AddRef();
    return object->Release();
}

}  // namespace Corvel::Testing
