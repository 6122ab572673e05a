#include "corvel/VCustomData.h"

#include "orxfoundation/StringUtils.h"

namespace Corvel {

namespace {

// Replaces *member with an owned copy of text (or leaves it unset for null). The old
// text is freed first, so after an allocation failure the member is unset.
void StoreCopy(UTF16Char** member, const UTF16Char* text) {
    delete[] * member;
    *member = nullptr;
    if (!text) return;
    UTF16Char* copy = new UTF16Char[StringUtils::VWLen(text) + 1];
    StringUtils::VWCopy(copy, text, 0);
    *member = copy;
}

// An unset text reads as the empty text.
void ReadText(const UTF16Char* text, UTF16Char* buffer, std::uint32_t* length) {
    if (length) *length = StringUtils::VWLen(text);
    if (!buffer) return;
    if (text) {
        StringUtils::VWCopy(buffer, text, 0);
    } else {
        buffer[0] = 0;
    }
}

void FreeText(UTF16Char** member) {
    delete[] * member;
    *member = nullptr;
}

}  // namespace

VCustomData::VCustomData() : name(nullptr), data(nullptr) {}

VCustomData::VCustomData(const VCustomData& other) : name(nullptr), data(nullptr) {
    // A constructor that throws runs no destructor: free the name copied so far.
    try {
        SetName(other.name);
        SetData(other.data);
    } catch (...) {
        FreeText(&name);
        throw;
    }
}

VCustomData::~VCustomData() {
    FreeText(&name);
    FreeText(&data);
}

void VCustomData::SetName(const UTF16Char* text) { StoreCopy(&name, text); }

void VCustomData::SetData(const UTF16Char* text) { StoreCopy(&data, text); }

void VCustomData::GetName(UTF16Char* buffer, std::uint32_t* length) const {
    ReadText(name, buffer, length);
}

void VCustomData::GetData(UTF16Char* buffer, std::uint32_t* length) const {
    ReadText(data, buffer, length);
}

VCustomData& VCustomData::operator=(const VCustomData& other) {
    if (&other == this) return *this;
    FreeText(&data);
    FreeText(&name);
    SetName(other.name);
    SetData(other.data);
    return *this;
}

}  // namespace Corvel
