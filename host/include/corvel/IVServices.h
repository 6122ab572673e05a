// The host's services manager and the services that the plug-in acquires from it.
#pragma once

#include "corvel/IVUnknown.h"

namespace Corvel {

// Names under which the services manager hands out its services (version 0).
inline constexpr const char* kMemoryServiceName = "Corv Memory Service";
inline constexpr const char* kStringServiceName = "ORX Glossa Service";
inline constexpr const char* kErrorServiceName = "Corv Error Manager Service";

class IVServicesManager : public IVUnknown {
public:
    // {CCA9734F-310F-49C1-812A-5C31F9277BE6}
    static constexpr _VGUID iid = {
        0xCCA9734F, 0x310F, 0x49C1, {0x81, 0x2A, 0x5C, 0x31, 0xF9, 0x27, 0x7B, 0xE6}};

    // Any thread. in: ASCII name, version; out: *out = the service with one reference
    // for the caller. Without such a service *out keeps its value.
    virtual VResult AcquireService(const char* name, std::uint32_t version, void** out) = 0;
    // Any thread. Gives back a service acquired under the same name and version:
    // drops that reference and sets *inout to null.
    virtual VResult ReleaseService(const char* name, std::uint32_t version, void** inout) = 0;
};

// "Corv Error Manager Service": collects error reports.
class IVErrorService : public IVUnknown {
public:
    // {14F3D465-A57E-4BB7-8E08-5E59D7A9872A}
    static constexpr _VGUID iid = {
        0x14F3D465, 0xA57E, 0x4BB7, {0x8E, 0x08, 0x5E, 0x59, 0xD7, 0xA9, 0x87, 0x2A}};

    // Slot kept for an operation that the plug-in never calls.
    virtual VResult Reserved4() = 0;
    // Any thread. in: code, severity (the plug-in passes 2), UTF-16 source name,
    // UTF-16 message or null. Both texts are copied during the call.
    virtual VResult Report(VResult code, std::uint32_t severity, const UTF16Char* sourceName,
                           const UTF16Char* message) = 0;
};

// "ORX Glossa Service": turns localisation keys ("$$$/path=Default text") into text.
// Not an IVUnknown: its holder counts references with AddServiceRef and DropServiceRef.
class IVStringService {
public:
    // Slot kept for an operation that the plug-in never calls.
    virtual VResult Reserved1() = 0;
    // Any thread. in: ASCII key; in/out: *length = capacity in characters, excluding
    // the terminator, on entry, and the text's length without terminator on return.
    // A null buffer only reports the length; otherwise at most *length characters and
    // a terminator are written.
    virtual VResult LoadString(const char* key, UTF16Char* buffer, std::uint32_t* length) = 0;
    // Any thread. in: ASCII key. Returns the localised text.
    // The text crosses the boundary as a C++ object, a std::basic_string<unsigned short>
    // returned by value: the host and the module must be built against one C++ standard
    // library ABI (on Linux: libstdc++ with the same _GLIBCXX_USE_CXX11_ABI, as every
    // Debian package is). The module calls it for its encode log, so a host built
    // against another C++ library cannot host the module.
    virtual UTF16String GetString(const char* key) = 0;
    // Any thread. Adds a reference; returns the new count.
    virtual std::uint32_t AddServiceRef() = 0;
    // Any thread. Drops a reference; returns the new count.
    virtual std::uint32_t DropServiceRef() = 0;
};

// "Corv Memory Service": acquired by the module once and otherwise not called.
class IVMemoryService : public IVUnknown {
public:
    // {E62700F4-F3BA-49C5-98D7-F90DEC6C9E8B}
    static constexpr _VGUID iid = {
        0xE62700F4, 0xF3BA, 0x49C5, {0x98, 0xD7, 0xF9, 0x0D, 0xEC, 0x6C, 0x9E, 0x8B}};

    // Any thread. Returns size bytes of memory, or null.
    virtual void* Allocate(std::uint64_t size) = 0;
    // Any thread. Frees memory from Allocate; null is ignored.
    virtual void Free(void* memory) = 0;
};

}  // namespace Corvel
