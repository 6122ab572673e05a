// The root of every host interface: reference counting and lookup of further
// interfaces by identifier. Interfaces declare no destructor; an object's own
// Release destroys it.
#pragma once

#include "corvel/VTypes.h"

namespace Corvel {

class IVUnknown {
public:
    // {32849172-11D6-4014-9F64-DAD7749C181D}
    static constexpr _VGUID iid = {
        0x32849172, 0x11D6, 0x4014, {0x9F, 0x64, 0xDA, 0xD7, 0x74, 0x9C, 0x18, 0x1D}};

    // Any thread. in: id; out: *out = interface with one reference for the caller, or null.
    virtual VResult QueryInterface(const _VGUID& id, void** out) = 0;
    // Any thread. Returns the count after the increment.
    virtual std::uint32_t AddRef() = 0;
    // Any thread. Returns the count after the decrement; at 0 the object is gone.
    virtual std::uint32_t Release() = 0;
};

}  // namespace Corvel
