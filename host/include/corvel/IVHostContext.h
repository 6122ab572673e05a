// The host context: where a plug-in registers callbacks for changes of host and
// plug-in properties.
#pragma once

#include "corvel/IVUnknown.h"

namespace Corvel {

class CVProperty;

// Identifier of the host's target-format property; its selected entry's id is the
// target format number.
inline constexpr std::uint32_t kTargetFormatPropertyId = 406;

// Modes in which the host calls a property callback.
inline constexpr std::uint32_t kPropertyChangeApply = 0;
inline constexpr std::uint32_t kPropertyChangeIgnore = 1;
inline constexpr std::uint32_t kPropertyChangePreview = 2;

// Receives the changes that a previewing callback computes.
class IVPropertyChangeSink {
public:
    // Slots kept for operations that the plug-in never calls.
    virtual VResult Reserved1() = 0;
    virtual VResult Reserved2() = 0;
    // Callback's thread. in: the property before and after, change kind (1, 2 or 4).
    // Neither pointer's reference passes to the sink; it adds its own to keep one.
    virtual VResult NotifyChange(CVProperty* previous, CVProperty* changed, std::uint32_t kind) = 0;
};

// Called by the host on the thread that changes the property, with the context given
// at registration. in: the property's previous and proposed states, the change sink
// (used in mode 2), the registration's context, the mode.
using VPropertyCallback = VResult (*)(CVProperty* previous, CVProperty* proposed,
                                      IVPropertyChangeSink* sink, void* context,
                                      std::uint32_t mode);

class IVHostContext : public IVUnknown {
public:
    // {75540FE8-3560-4F84-8C0B-CA494A42E96B}
    static constexpr _VGUID iid = {
        0x75540FE8, 0x3560, 0x4F84, {0x8C, 0x0B, 0xCA, 0x49, 0x4A, 0x42, 0xE9, 0x6B}};

    // Slot kept for an operation that the plug-in never calls.
    virtual VResult Reserved4() = 0;
    // Any thread. in: property id, callback, context; out: *registrationId, an id never
    // issued before. The callback is called outside the context's own lock.
    virtual VResult RegisterCallback(std::uint32_t propertyId, VPropertyCallback callback,
                                     void* context, std::uint32_t* registrationId) = 0;
    // Any thread. After it returns the callback is not called for this id again.
    virtual VResult UnregisterCallback(std::uint32_t registrationId) = 0;
};

}  // namespace Corvel
