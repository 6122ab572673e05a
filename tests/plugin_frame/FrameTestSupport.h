// Helpers shared by the plug-in frame tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ModuleEntry.h"
#include "corvel/ObjectModel.h"
#include "ReferenceCount.h"

namespace Corvel::Testing {

// An identifier that differs from id in its last byte only.
inline _VGUID LastByteOff(const _VGUID& id) {
    _VGUID changed = id;
    changed.data4[7] ^= 1;
    return changed;
}

// The module keeps the memory service for the life of the process; tests that count
// acquisitions give the held one back first so that the next entry call acquires anew.
inline void ForgetModuleMemoryService() {
    if (void* service = moduleMemoryService.exchange(nullptr)) {
        static_cast<IVUnknown*>(service)->Release();
    }
}

// Makes one allocation on the calling thread fail with std::bad_alloc: the next one of
// exactly `size` bytes, or the next one of any size when size is 0.
class FailingAllocation {
public:
    explicit FailingAllocation(std::size_t size = 0);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the armed failure has happened.
    bool Fired() const;
};

}  // namespace Corvel::Testing
