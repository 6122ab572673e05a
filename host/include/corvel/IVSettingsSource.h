// A host object that holds settings for a codec to adopt.
#pragma once

#include "corvel/IVUnknown.h"

namespace Corvel {

class CVPropertyVault;

class IVSettingsSource : public IVUnknown {
public:
    // {187A88B8-BFE3-4D35-9114-15A542DCA410}
    static constexpr _VGUID iid = {
        0x187A88B8, 0xBFE3, 0x4D35, {0x91, 0x14, 0x15, 0xA5, 0x42, 0xDC, 0xA4, 0x10}};

    // Slots of the host's declaration that the plug-in never calls.
    virtual VResult Reserved4(void* argument) = 0;
    virtual VResult Reserved5(void* argument) = 0;
    virtual VResult Reserved6(void* argument) = 0;
    virtual VResult Reserved7(void* argument) = 0;
    virtual VResult Reserved8(void* argument) = 0;
    virtual VResult Reserved9(void* argument) = 0;
    virtual VResult Reserved10(void* argument) = 0;
    virtual VResult Reserved11(void* argument) = 0;
    virtual VResult Reserved12(void* argument) = 0;
    virtual VResult Reserved13(void* argument) = 0;
    virtual VResult Reserved14(void* argument) = 0;
    virtual VResult Reserved15(void* argument) = 0;
    virtual VResult Reserved16(void* argument) = 0;
    virtual VResult Reserved17(void* argument) = 0;
    virtual VResult Reserved18(void* argument) = 0;
    virtual VResult Reserved19(void* argument) = 0;
    virtual VResult Reserved20(void* argument) = 0;
    virtual VResult Reserved21(void* argument) = 0;
    virtual VResult Reserved22(void* argument) = 0;
    virtual VResult Reserved23(void* argument) = 0;
    virtual VResult Reserved24(void* argument) = 0;
    virtual VResult Reserved25(void* argument) = 0;
    virtual VResult Reserved26(void* argument) = 0;
    // Any thread. in: selector (0); out: *vault with one reference for the caller, or null.
    virtual VResult GetPropertyVault(std::uint32_t selector, CVPropertyVault** vault) = 0;
};

}  // namespace Corvel
