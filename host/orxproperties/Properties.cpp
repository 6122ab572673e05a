// The group, enumeration and integer properties.
#include <cstring>

#include "orxproperties/Properties.h"

namespace Corvel {

namespace {

// Gathers the constructor arguments into the one record that the base class constructor takes, so
// each property class passes only its own kind, data type and starting flags. Both texts go
// through PropertyText::Copy, and the result keeps its own strings.
PropertyDescription Describe(const UTF16Char* name, const UTF16Char* description,
                             std::uint32_t parentId, std::uint32_t id, std::uint32_t kind,
                             VDataType dataType, std::uint32_t stateFlags) {
    PropertyDescription result;
    result.name = PropertyText::Copy(name);
    result.description = PropertyText::Copy(description);
    result.parentId = parentId;
    result.id = id;
    result.kind = kind;
    result.dataType = dataType;
    result.stateFlags = stateFlags;
    return result;
}

// Hands out a 4-byte value under the GetValue protocol.
VResult CopyWordOut(const void* word, void* buffer, std::uint32_t* size) {
    constexpr std::uint32_t kWordSize = 4;
    if (buffer) {
        // A buffer that is too small gets nothing copied, but the caller learns the size to retry
        // with: *size of 2 comes back as 4 together with kVResultBadValue.
        if (*size < kWordSize) {
            *size = kWordSize;
            return kVResultBadValue;
        }
        std::memcpy(buffer, word, kWordSize);
    }
    *size = kWordSize;
    return kVResultOK;
}

}  // namespace

// --- CVGroupProperty ------------------------------------------------------------------

CVGroupProperty::CVGroupProperty(const UTF16Char* name, const UTF16Char* description,
                                 std::uint32_t parentId, std::uint32_t id,
                                 std::uint32_t displayOrder, std::uint32_t groupFlags,
                                 IVServicesManager* /*servicesManager*/,
                                 IVPropertyMediator* /*mediator*/)
    : CVPropertyImpl(
          Describe(name, description, parentId, id, kPropertyKindGroup, kVDataTypeGroup, 0)),
      displayOrder(displayOrder),
      groupFlags(groupFlags) {
    DepthLockHolder hold(&stateLock);
    TakeFirstReference();
}

CVGroupProperty::CVGroupProperty(const CVGroupProperty& other)
    : CVPropertyImpl(other), displayOrder(other.displayOrder), groupFlags(other.groupFlags) {
    DepthLockHolder hold(&stateLock);
    TakeFirstReference();
}

CVGroupProperty::~CVGroupProperty() = default;

// A group has no value of its own, so the answer is always the empty value: size 0 and success,
// with the buffer left untouched. No lock is needed because no member is read.
VResult CVGroupProperty::GetValue(void* /*buffer*/, std::uint32_t* size) {
    if (!size) return kVResultNullPointer;
    *size = 0;
    return kVResultOK;
}

VResult CVGroupProperty::SetValue(const void* /*buffer*/, std::uint32_t size) {
    // Writing the empty value is harmless; anything else has nowhere to go.
    return size == 0 ? kVResultOK : kVResultNotSupported;
}

// --- CVEnumProperty -------------------------------------------------------------------

CVEnumProperty::CVEnumProperty(const UTF16Char* name, const UTF16Char* description,
                               std::uint32_t parentId, std::uint32_t id,
                               IVServicesManager* /*servicesManager*/,
                               IVPropertyMediator* /*mediator*/, VDataType dataType)
    : CVPropertyImpl(Describe(name, description, parentId, id, kPropertyKindEnumeration, dataType,
                              kPropertyStateNoEntries)) {
    DepthLockHolder hold(&stateLock);
    TakeFirstReference();
}

CVEnumProperty::CVEnumProperty(const CVEnumProperty& other) : CVPropertyImpl(other) {
    // The source is locked while its entries and selection are read, so the copy cannot pair a
    // selection with a list from another moment. The object being built is not yet known to other
    // threads, so holding its lock as well cannot block one of them.
    DepthLockHolder holdSource(SourceLock(other));
    DepthLockHolder hold(&stateLock);
    entries = other.entries;
    hasSelection = other.hasSelection;
    selectedId = other.selectedId;
    TakeFirstReference();
}

CVEnumProperty::~CVEnumProperty() = default;

// Makes the flag mirror whether the list is empty. The caller holds stateLock and calls this after
// a change that can turn an empty list into a filled one or the reverse.
void CVEnumProperty::UpdateStateLocked() {
    if (entries.empty()) {
        description.stateFlags |= kPropertyStateNoEntries;
    } else {
        description.stateFlags &= ~kPropertyStateNoEntries;
    }
}

// The caller holds stateLock. Only the id of an existing entry can be selected; an unknown id
// leaves the earlier selection as it was. With entries 3 and 7 and 3 selected, asking for 5
// returns kVResultNotFound and 3 stays selected.
VResult CVEnumProperty::SelectLocked(std::uint32_t id) {
    for (const Entry& entry : entries) {
        if (entry.id == id) {
            hasSelection = true;
            selectedId = id;
            return kVResultOK;
        }
    }
    return kVResultNotFound;
}

VResult CVEnumProperty::GetValue(void* buffer, std::uint32_t* size) {
    if (!size) return kVResultNullPointer;
    DepthLockHolder hold(&stateLock);
    // No selection is a valid state, reported as an empty value with success. It needs its own
    // flag because an entry may have the id 0, so selectedId alone could not express it.
    if (!hasSelection) {
        *size = 0;
        return kVResultOK;
    }
    return CopyWordOut(&selectedId, buffer, size);
}

VResult CVEnumProperty::SetValue(const void* buffer, std::uint32_t size) {
    // The empty value clears the selection, so that what GetValue gave can always be
    // written back.
    if (size == 0) {
        DepthLockHolder hold(&stateLock);
        hasSelection = false;
        selectedId = 0;
        return kVResultOK;
    }
    if (!buffer) return kVResultNullPointer;
    if (size != sizeof(std::uint32_t)) return kVResultBadValue;
    std::uint32_t id = 0;
    // Copied bytewise because the caller's buffer need not be aligned for a 32-bit integer.
    std::memcpy(&id, buffer, sizeof id);
    DepthLockHolder hold(&stateLock);
    return SelectLocked(id);
}

VResult CVEnumProperty::GetEntryCount(std::uint32_t* count) {
    if (!count) return kVResultNullPointer;
    DepthLockHolder hold(&stateLock);
    *count = static_cast<std::uint32_t>(entries.size());
    return kVResultOK;
}

VResult CVEnumProperty::GetEntryAt(std::uint32_t index, std::uint32_t* id, UTF16Char* text,
                                   std::uint32_t* length) {
    if (!id || !length) return kVResultNullPointer;
    DepthLockHolder hold(&stateLock);
    if (index >= entries.size()) return kVResultNotFound;
    *id = entries[index].id;
    // The id has been written by now, whatever result copying the text gives.
    return PropertyText::CopyOut(entries[index].text, text, length);
}

VResult CVEnumProperty::GetCurSelId(std::uint32_t* id) {
    if (!id) return kVResultNullPointer;
    DepthLockHolder hold(&stateLock);
    // Unlike GetValue, which reports an empty value, this returns kVResultNotFound without a
    // selection and leaves *id unwritten.
    if (!hasSelection) return kVResultNotFound;
    *id = selectedId;
    return kVResultOK;
}

VResult CVEnumProperty::SetCurSelById(std::uint32_t id) {
    // The host's library would tell its mediator here; the stand-in has none (the
    // plug-in always passes null), so both selection paths do the same.
    DepthLockHolder hold(&stateLock);
    return SelectLocked(id);
}

VResult CVEnumProperty::AddEnumString(const UTF16Char* text, std::uint32_t id) {
    // The text is copied before the lock is taken, which keeps the allocation out of the locked
    // section; if it throws, the list is unchanged.
    UTF16String copied = PropertyText::Copy(text);
    DepthLockHolder hold(&stateLock);
    for (Entry& entry : entries) {
        if (entry.id == id) {
            // Ids identify entries, and the selection is an id: two entries with one id
            // would make the selection ambiguous.
            entry.text = std::move(copied);
            return kVResultOK;
        }
    }
    // New entries go to the end, so GetEntryAt indexes follow the order of first insertion, and
    // replacing a text above keeps its index. Adding an entry does not select it.
    entries.push_back(Entry{id, std::move(copied)});
    UpdateStateLocked();
    return kVResultOK;
}

VResult CVEnumProperty::RemoveAllEnumStrings() {
    DepthLockHolder hold(&stateLock);
    entries.clear();
    // The selection must go with the entries, or it would name an id that is no longer in the
    // list.
    hasSelection = false;
    selectedId = 0;
    UpdateStateLocked();
    return kVResultOK;
}

VResult CVEnumProperty::SetDirectCurSelById(std::uint32_t id) {
    DepthLockHolder hold(&stateLock);
    return SelectLocked(id);
}

// --- CVIntegerProperty ----------------------------------------------------------------

CVIntegerProperty::CVIntegerProperty(const UTF16Char* name, const UTF16Char* description,
                                     std::uint32_t parentId, std::uint32_t id,
                                     IVServicesManager* /*servicesManager*/,
                                     IVPropertyMediator* /*mediator*/, std::int32_t value)
    : CVPropertyImpl(
          Describe(name, description, parentId, id, kPropertyKindInteger, kVDataTypeInteger, 0)),
      value(value) {
    DepthLockHolder hold(&stateLock);
    TakeFirstReference();
}

CVIntegerProperty::CVIntegerProperty(const CVIntegerProperty& other) : CVPropertyImpl(other) {
    // Locking the source keeps a concurrent SetValue or SetIntValue from changing the number while
    // it is read.
    DepthLockHolder holdSource(SourceLock(other));
    DepthLockHolder hold(&stateLock);
    value = other.value;
    TakeFirstReference();
}

CVIntegerProperty::~CVIntegerProperty() = default;

VResult CVIntegerProperty::GetValue(void* buffer, std::uint32_t* size) {
    if (!size) return kVResultNullPointer;
    DepthLockHolder hold(&stateLock);
    return CopyWordOut(&value, buffer, size);
}

VResult CVIntegerProperty::SetValue(const void* buffer, std::uint32_t size) {
    // An integer has no empty state, so a null buffer is refused even with size 0, where the
    // enumeration would clear its selection. Exactly four bytes are accepted, and any bit pattern
    // in them is a valid value.
    if (!buffer) return kVResultNullPointer;
    if (size != sizeof(std::int32_t)) return kVResultBadValue;
    DepthLockHolder hold(&stateLock);
    std::memcpy(&value, buffer, sizeof value);
    return kVResultOK;
}

VResult CVIntegerProperty::GetIntValue(std::int32_t* out) {
    if (!out) return kVResultNullPointer;
    DepthLockHolder hold(&stateLock);
    *out = value;
    return kVResultOK;
}

VResult CVIntegerProperty::SetIntValue(std::int32_t newValue) {
    DepthLockHolder hold(&stateLock);
    value = newValue;
    return kVResultOK;
}

}  // namespace Corvel
