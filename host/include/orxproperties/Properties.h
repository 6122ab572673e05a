// The host's property library: vaults of typed properties that a codec publishes as
// its settings. Every object is reference counted and thread-safe: the host calls it
// from any thread.
//
// The library's own meanings:
//   - an enumeration property's value (GetValue) is its selected entry's 32-bit id,
//     4 bytes; with nothing selected the value is empty (size 0);
//   - bit 0 of the state word (kPropertyStateNoEntries) is set while the property
//     offers no entry;
//   - kinds: 2 integer, 4 enumeration, 11 group (kPropertyKind...);
//   - Clone gives an independent copy with the same id, texts, entries and selection;
//   - the group constructor's two numbers (6 and 0 as the codec passes them) are kept
//     as the group's display order and flags, and not otherwise interpreted.
#pragma once

#include <cstdint>
#include <vector>

#include "corvel/IVUnknown.h"
#include "corvel/ObjectModel.h"

#define ORXPROPERTIES_API __attribute__((visibility("default")))

namespace Corvel {

class IVServicesManager;
class IVPropertyMediator;  // the host's mediator; the plug-in always passes null

using VDataType = std::uint32_t;
inline constexpr VDataType kVDataTypeInteger = 1;
inline constexpr VDataType kVDataTypeGroup = 2;
inline constexpr VDataType kVDataTypeEnumeration = 3;

inline constexpr std::uint32_t kPropertyKindInteger = 2;
inline constexpr std::uint32_t kPropertyKindEnumeration = 4;
inline constexpr std::uint32_t kPropertyKindGroup = 11;

inline constexpr std::uint32_t kPropertyStateNoEntries = 0x1;

// Every property. Lengths count UTF-16 characters with the terminator; a text getter
// with a null buffer reports the length only, and with a buffer takes *length as its
// capacity (too small: truncated, terminated, kVResultBadValue). Any thread.
class ORXPROPERTIES_API CVProperty : public IVUnknown {
public:
    // {48AB0432-2F37-42C3-8BE0-6050F736D05E}
    static constexpr _VGUID iid = {
        0x48AB0432, 0x2F37, 0x42C3, {0x8B, 0xE0, 0x60, 0x50, 0xF7, 0x36, 0xD0, 0x5E}};

    virtual VResult GetName(UTF16Char* buffer, std::uint32_t* length) = 0;         // 4
    virtual VResult GetDescription(UTF16Char* buffer, std::uint32_t* length) = 0;  // 5
    virtual VResult GetId(std::uint32_t* id) = 0;                                  // 6
    virtual VResult GetParentId(std::uint32_t* id) = 0;                            // 7
    virtual VResult GetKind(std::uint32_t* kind) = 0;                              // 8
    virtual VResult GetDataType(VDataType* type) = 0;                              // 9
    // out: *size = bytes of the value; buffer (optional, *size bytes) the value. A
    // buffer smaller than the value receives nothing: kVResultBadValue.
    virtual VResult GetValue(void* buffer, std::uint32_t* size) = 0;  // 10
    // in: the value's bytes; an enumeration selects the entry with that id.
    virtual VResult SetValue(const void* buffer, std::uint32_t size) = 0;  // 11
    virtual VResult GetStateFlags(std::uint32_t* word) = 0;                // 12
    virtual VResult SetStateFlags(std::uint32_t word) = 0;                 // 13
    // in: *inout this property, with a reference of the caller's (null is taken too);
    // out: *inout = a new independent copy of this property with one reference. The
    // reference that *inout held before is not touched: it stays the caller's. A copy
    // that cannot be made gives kVResultCreationFailed and leaves *inout as it was.
    virtual VResult Clone(CVProperty** inout) = 0;  // 14
    // Slots kept for operations that the plug-in never calls.
    virtual VResult Reserved15(void* argument) = 0;
    virtual VResult Reserved16(void* argument) = 0;
    virtual VResult Reserved17(void* argument) = 0;
    virtual VResult Reserved18(void* argument) = 0;
    virtual VResult Reserved19(void* argument) = 0;
    virtual VResult Reserved20(void* argument) = 0;
};

// The enumeration interface: a list of (id, text) entries and one selection.
class ORXPROPERTIES_API IVEnumProperty : public CVProperty {
public:
    // {0569B9CC-8547-4795-8699-1ABC5F13547B}
    static constexpr _VGUID iid = {
        0x0569B9CC, 0x8547, 0x4795, {0x86, 0x99, 0x1A, 0xBC, 0x5F, 0x13, 0x54, 0x7B}};

    virtual VResult GetEntryCount(std::uint32_t* count) = 0;  // 21
    // in: index; out: *id; *length and text (optional) as for GetName.
    virtual VResult GetEntryAt(std::uint32_t index, std::uint32_t* id, UTF16Char* text,
                               std::uint32_t* length) = 0;  // 22
    virtual VResult Reserved23(void* argument) = 0;         // 23
    // out: *id of the selected entry; kVResultNotFound with nothing selected.
    virtual VResult GetCurSelId(std::uint32_t* id) = 0;  // 24
    // kVResultNotFound, selection unchanged, when no entry has that id.
    virtual VResult SetCurSelById(std::uint32_t id) = 0;  // 25
};

// The integer-value interface.
class ORXPROPERTIES_API IVIntegerValue : public CVProperty {
public:
    // {E0EA88D5-4327-44B7-A960-9A05CF1E44A1}
    static constexpr _VGUID iid = {
        0xE0EA88D5, 0x4327, 0x44B7, {0xA9, 0x60, 0x9A, 0x05, 0xCF, 0x1E, 0x44, 0xA1}};

    virtual VResult GetIntValue(std::int32_t* value) = 0;  // 21
    virtual VResult SetIntValue(std::int32_t value) = 0;   // 22
};

// An ordered collection of properties; positions count from 0 in the order added.
class ORXPROPERTIES_API IVPropertyVault : public IVUnknown {
public:
    // {9D4DAABA-8BB8-4FD6-B24F-ACCB0F3AA0E3}
    static constexpr _VGUID iid = {
        0x9D4DAABA, 0x8BB8, 0x4FD6, {0xB2, 0x4F, 0xAC, 0xCB, 0x0F, 0x3A, 0xA0, 0xE3}};

    virtual VResult GetPropertyCount(std::uint32_t* count) = 0;  // 4
    // out: *property with one reference, or null past the end.
    virtual VResult GetPropertyAt(std::uint32_t index, CVProperty** property) = 0;  // 5
    // out: *length and buffer (optional) the version text.
    virtual VResult GetVersion(UTF16Char* buffer, std::uint32_t* length) = 0;  // 6
    virtual VResult Reserved7(void* argument) = 0;
    virtual VResult Reserved8(void* argument) = 0;
    virtual VResult Reserved9(void* argument) = 0;
    // The vault takes a reference of its own.
    virtual VResult AddProperty(CVProperty* property) = 0;  // 10
    // Replaces the property at position (the vault takes its own reference).
    virtual VResult ReplacePropertyAt(std::uint32_t position, CVProperty* property) = 0;  // 11
    virtual VResult Reserved12(void* argument) = 0;
    virtual VResult Reserved13(void* argument) = 0;
    virtual VResult RemoveAllProperties() = 0;                 // 14
    virtual VResult SetVersion(const UTF16Char* version) = 0;  // 15
    // out: *property with one reference and *position, or kVResultNotFound and null.
    virtual VResult FindProperty(std::uint32_t id, CVProperty** property,
                                 std::uint32_t* position) = 0;  // 16
};

}  // namespace Corvel

// The concrete classes follow in PropertyClasses.h so that the interfaces above stay
// readable on their own.
#include "orxproperties/PropertyClasses.h"
