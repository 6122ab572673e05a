// A name and data text pair that the module exports for the host; each text is
// owned by the record and allocated and freed by the module's code.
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

}  // namespace Corvel
