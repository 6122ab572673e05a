// A name and data text pair that the module exports for the host; each text is
// owned by the record and allocated and freed by the module's code.
//
// The members are defined in the module (PCMAudio.so), not in any SDK library: a host
// that only includes this header and calls them gets undefined references to
// Corvel::VCustomData::VCustomData() and the others. A host reaches them in the module
// it loaded, with dlsym under the names in VCustomDataSymbols below (Itanium C++ ABI,
// as GCC and clang mangle them on Linux), and calls each with the record's address as
// its first argument, the "this" of that ABI, on storage of its own laid out as
// VCustomData:
//
//   using SetText = void (*)(VCustomData*, const UTF16Char*);
//   auto setName = reinterpret_cast<SetText>(dlsym(module, VCustomDataSymbols::kSetName));
//
// A record built by one module's constructor is given to the same module's destructor.
#pragma once

#include <cstdint>

#include "corvel/VTypes.h"

#if defined(PCMAUDIO_BUILDING_MODULE)
#define PCMAUDIO_EXPORT __attribute__((visibility("default")))
#else
#define PCMAUDIO_EXPORT
#endif

namespace Corvel {

struct PCMAUDIO_EXPORT VCustomData {
    UTF16Char* name;
    UTF16Char* data;

    VCustomData();
    // Copies like the assignment: each record owns its own texts.
    VCustomData(const VCustomData& other);
    ~VCustomData();

    // in: text or null (null leaves the member unset). Throws std::bad_alloc; the
    // member is then unset.
    void SetName(const UTF16Char* text);
    void SetData(const UTF16Char* text);
    // out (each optional): *length = characters without terminator; buffer = the text
    // with its terminator. An unset text reads as empty.
    void GetName(UTF16Char* buffer, std::uint32_t* length) const;
    void GetData(UTF16Char* buffer, std::uint32_t* length) const;

    VCustomData& operator=(const VCustomData& other);
};

// The members' names in the module's dynamic symbol table.
namespace VCustomDataSymbols {
inline constexpr char kConstructor[] = "_ZN6Corvel11VCustomDataC1Ev";
inline constexpr char kCopyConstructor[] = "_ZN6Corvel11VCustomDataC1ERKS0_";
inline constexpr char kDestructor[] = "_ZN6Corvel11VCustomDataD1Ev";
inline constexpr char kSetName[] = "_ZN6Corvel11VCustomData7SetNameEPKt";
inline constexpr char kSetData[] = "_ZN6Corvel11VCustomData7SetDataEPKt";
inline constexpr char kGetName[] = "_ZNK6Corvel11VCustomData7GetNameEPtPj";
inline constexpr char kGetData[] = "_ZNK6Corvel11VCustomData7GetDataEPtPj";
inline constexpr char kAssign[] = "_ZN6Corvel11VCustomDataaSERKS0_";
}  // namespace VCustomDataSymbols

}  // namespace Corvel
