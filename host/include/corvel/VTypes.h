// Basic types shared by the host and every plug-in: result codes, text units and
// the 128-bit interface identifier.
#pragma once

#include <cstdint>
#include <string>

namespace Corvel {

// A 32-bit result code: 0 is success, every other value a failure (VResultCodes.h).
using VResult = std::uint32_t;

// One UTF-16 code unit. Every text that crosses the host boundary is a null-terminated
// array of these.
using UTF16Char = unsigned short;

// The string object that the foundation and the string service hand back.
using UTF16String = std::basic_string<UTF16Char>;

// Interface identifier, in the usual four fields; written in registry form
// {data1-data2-data3-data4[0..1]-data4[2..7]}.
struct _VGUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
static_assert(sizeof(_VGUID) == 16, "an interface identifier is 16 bytes");

// The identifier of interface I, declared as the static member `iid` beside it.
template <class I>
constexpr const _VGUID& iidOf() noexcept {
    return I::iid;
}

}  // namespace Corvel
