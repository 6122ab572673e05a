// Helpers shared by the property library's tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ReferenceCount.h"
#include "orxproperties/Properties.h"

namespace Corvel::PropertyTests {

// Builds UTF-16 texts and ready-made enumeration properties for the tests and reads texts back
// through the library's two-pass getters. Text conversion copies one char to one unit, so the
// input must be plain ASCII.
inline UTF16String U(const char* ascii) {
    UTF16String text;
    for (; *ascii; ++ascii) text.push_back(static_cast<UTF16Char>(*ascii));
    return text;
}

using Testing::RefCount;

inline constexpr VDataType kEnumerationData = kVDataTypeEnumeration;

inline VPtr<CVEnumProperty> MakeEnum(std::uint32_t id, const char* name = "Sample Size",
                                     const char* description = "Sample Size in bits.") {
    const UTF16String n = U(name);
    const UTF16String d = U(description);
    return MakeObject<CVEnumProperty>(n.c_str(), d.c_str(), 35u, id, nullptr, nullptr,
                                      kEnumerationData);
}

// Reads a text through a getter of the (buffer, length) protocol in two passes.
template <class Getter>
UTF16String ReadText(Getter getter) {
    std::uint32_t length = 0;
    // A failed getter yields a visible marker text, so the caller's comparison fails. Length 0
    // counts as a failure too, because even an empty text reports 1 for its terminator.
    if (getter(nullptr, &length) != kVResultOK || length == 0) return U("<error>");
    UTF16String text(length, 0);
    if (getter(text.data(), &length) != kVResultOK) return U("<error>");
    // Drops the terminator that the length included: 6 for "8 bit" becomes 5 characters.
    text.resize(length - 1);
    return text;
}

inline UTF16String NameOf(CVProperty* property) {
    return ReadText([&](UTF16Char* b, std::uint32_t* l) { return property->GetName(b, l); });
}

inline UTF16String EntryTextAt(IVEnumProperty* property, std::uint32_t index) {
    // GetEntryAt refuses a null id pointer, so one is supplied and ignored.
    std::uint32_t id = 0;
    return ReadText(
        [&](UTF16Char* b, std::uint32_t* l) { return property->GetEntryAt(index, &id, b, l); });
}

// An integer property that counts its destructions, to prove each is destroyed once.
class TrackedProperty final : public CVIntegerProperty {
public:
    // The counter is not owned and must outlive the property, whose destructor writes to it.
    TrackedProperty(std::uint32_t id, std::atomic<int>* destroyed)
        : CVIntegerProperty(nullptr, nullptr, 35u, id, nullptr, nullptr, 0), destroyed(destroyed) {}
    ~TrackedProperty() override { destroyed->fetch_add(1); }

private:
    std::atomic<int>* destroyed;
};

}  // namespace Corvel::PropertyTests
