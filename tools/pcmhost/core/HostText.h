// Reading texts out of the plug-in and the property library, whose operations report
// a length first and copy on a second call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvel/VTypes.h"
#include "runtime/ReferenceHost.h"

namespace PcmHost {

// Calls read(null, &length), then read(buffer, &length) with room for length + 1
// characters, so that lengths counted with and without the terminator both fit. A
// failing call gives "".
template <class Read>
std::string ReadText(Read read) {
    std::uint32_t length = 0;
    if (read(static_cast<Corvel::UTF16Char*>(nullptr), &length) != 0) return {};
    std::vector<Corvel::UTF16Char> buffer(std::size_t{length} + 2, 0);
    if (read(buffer.data(), &length) != 0) return {};
    buffer.back() = 0;
    return Corvel::Runtime::ToUTF8(buffer.data());
}

}  // namespace PcmHost
