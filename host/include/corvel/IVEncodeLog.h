// The host's encode-log object, which the codec fills with localised lines.
#pragma once

#include "corvel/IVUnknown.h"

namespace Corvel {

// Severities of encode-log lines.
inline constexpr std::uint32_t kLogSeverityError = 16;
inline constexpr std::uint32_t kLogSeverityWarning = 8;
inline constexpr std::uint32_t kLogSeverityEvent = 4;
inline constexpr std::uint32_t kLogSeverityProperties = 128;
inline constexpr std::uint32_t kLogSeverityProgress = 512;

class IVEncodeLog : public IVUnknown {
public:
    // {1A668365-6F71-465D-95B8-356B45988CF3}
    static constexpr _VGUID iid = {
        0x1A668365, 0x6F71, 0x465D, {0x95, 0xB8, 0x35, 0x6B, 0x45, 0x98, 0x8C, 0xF3}};

    // Any thread. in: UTF-16 line, severity, UTF-16 prefix or null; both copied during the call.
    virtual VResult LogText(const UTF16Char* text, std::uint32_t severity,
                            const UTF16Char* prefix) = 0;
    // Slots kept for operations that the plug-in never calls.
    virtual VResult Reserved5() = 0;
    virtual VResult Reserved6() = 0;
    // Any thread. in: nesting level of the lines that follow.
    virtual VResult SetIndent(std::uint32_t level) = 0;
    // Any thread. out: *level = current nesting level.
    virtual VResult GetIndent(std::uint32_t* level) = 0;
};

}  // namespace Corvel
