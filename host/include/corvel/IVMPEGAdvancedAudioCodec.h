// The interface through which the host's MPEG writer directs a codec's output.
#pragma once

#include "corvel/IVUnknown.h"

namespace Corvel {

class IVMPEGAdvancedAudioCodec : public IVUnknown {
public:
    // {43758B53-80D2-4C98-8CBE-F8AE255231BB}
    static constexpr _VGUID iid = {
        0x43758B53, 0x80D2, 0x4C98, {0x8C, 0xBE, 0xF8, 0xAE, 0x25, 0x52, 0x31, 0xBB}};

    // Any thread. in: UTF-16 path, kept exactly as given; it wins over SetOutputPath's.
    virtual VResult SetOutputPathOverride(const UTF16Char* path) = 0;
    // Any thread. out: *length = characters with terminator (0 without); buffer (optional).
    virtual VResult GetOutputPathOverride(UTF16Char* buffer, std::uint32_t* length) = 0;
    // Any thread. out: *flag.
    virtual VResult GetAdvancedFlag(bool* flag) = 0;
    // Operations that the codec does not support; arguments not read.
    virtual VResult Reserved7(void* argument) = 0;
    virtual VResult Reserved8(void* argument) = 0;
};

}  // namespace Corvel
