// The interface through which a host enumerates and creates a module's codecs.
#pragma once

#include "corvel/IVUnknown.h"

namespace Corvel {

class IVCodecInfo;
class IVHostContext;
class IVServicesManager;

class IVCodecIterator : public IVUnknown {
public:
    // {D26ECE35-11C5-42F6-97D9-930458FF21EC}
    static constexpr _VGUID iid = {
        0xD26ECE35, 0x11C5, 0x42F6, {0x97, 0xD9, 0x93, 0x04, 0x58, 0xFF, 0x21, 0xEC}};

    // Any thread, no lock. out: *count = number of codec kinds.
    virtual VResult GetCodecTypeCount(std::uint32_t* count) = 0;
    // Any thread, no lock. in: index; out: *length = characters of the kind's name with
    // its terminator; buffer (optional, room for *length) receives the name.
    virtual VResult GetCodecTypeName(std::uint32_t index, UTF16Char* buffer,
                                     std::uint32_t* length) = 0;
    // Slots of the host's declaration whose arguments the module does not read.
    virtual VResult Reserved1(void* argument) = 0;
    virtual VResult Reserved2(void* argument) = 0;
    // Any thread, no lock. out: *count = number of codecs.
    virtual VResult GetCodecCount(std::uint32_t* count) = 0;
    // Any thread. in: index; out: *codec = a new, initialised codec; the reference is the caller's.
    virtual VResult CreateCodec(std::uint32_t index, IVCodecInfo** codec) = 0;
};

// The module's one exported entry point.
using VGetCodecIteratorFunction = VResult (*)(IVCodecIterator** out,
                                              IVServicesManager* servicesManager,
                                              IVHostContext* hostContext);
inline constexpr const char* kEntryPointName = "VGetCodecIterator";

}  // namespace Corvel
