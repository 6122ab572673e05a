// The property library's concrete classes: a vault, the group, enumeration and
// integer properties, and the change list. Include orxproperties/Properties.h.
#pragma once

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "orxproperties/Properties.h"

namespace Corvel {

namespace PropertyText {

// A text handed to the library, copied; null is taken as empty so that a property
// built from a missing localised string still works.
inline UTF16String Copy(const UTF16Char* text) {
    if (!text) return {};
    const UTF16Char* end = text;
    while (*end) ++end;
    return UTF16String(text, end);
}

// The text getters' protocol: *length is set to the characters with the terminator.
// With a buffer, *length on entry is its capacity; a buffer too small receives as
// much as fits, terminated, and kVResultBadValue tells the caller it is incomplete,
// so that a wrong capacity never overruns the caller's memory.
inline VResult CopyOut(const UTF16String& text, UTF16Char* buffer, std::uint32_t* length) {
    if (!length) return kVResultNullPointer;
    const auto needed = static_cast<std::uint32_t>(text.size() + 1);
    if (buffer) {
        const std::uint32_t capacity = *length;
        if (capacity < needed) {
            if (capacity > 0) {
                std::copy_n(text.begin(), capacity - 1, buffer);
                buffer[capacity - 1] = 0;
            }
            *length = needed;
            return kVResultBadValue;
        }
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
    }
    *length = needed;
    return kVResultOK;
}

}  // namespace PropertyText

// State that every property kind shares, guarded by the owning object's lock.
struct PropertyDescription {
    UTF16String name;
    UTF16String description;
    std::uint32_t parentId = 0;
    std::uint32_t id = 0;
    std::uint32_t kind = 0;
    VDataType dataType = 0;
    std::uint32_t stateFlags = 0;
};

// Implements slots 4 to 20 of CVProperty for Derived over its PropertyDescription.
// Derived provides GetValue, SetValue and a copy constructor for Clone. Defined here,
// in the header, so that every user gets its own instantiation whatever visibility it
// is built with.
template <class Derived, class Interface>
class CVPropertyImpl : public VObject<Derived, Interface> {
public:
    VResult GetName(UTF16Char* buffer, std::uint32_t* length) override;
    VResult GetDescription(UTF16Char* buffer, std::uint32_t* length) override;
    VResult GetId(std::uint32_t* id) override;
    VResult GetParentId(std::uint32_t* id) override;
    VResult GetKind(std::uint32_t* kind) override;
    VResult GetDataType(VDataType* type) override;
    VResult GetStateFlags(std::uint32_t* word) override;
    VResult SetStateFlags(std::uint32_t word) override;
    VResult Clone(CVProperty** inout) override;
    VResult Reserved15(void*) override { return kVResultNotSupported; }
    VResult Reserved16(void*) override { return kVResultNotSupported; }
    VResult Reserved17(void*) override { return kVResultNotSupported; }
    VResult Reserved18(void*) override { return kVResultNotSupported; }
    VResult Reserved19(void*) override { return kVResultNotSupported; }
    VResult Reserved20(void*) override { return kVResultNotSupported; }

protected:
    CVPropertyImpl(PropertyDescription description);
    // A copy for Clone: same description, a fresh lock and count.
    CVPropertyImpl(const CVPropertyImpl& other);

    // Called under stateLock after SetStateFlags; a kind whose state bits are derived
    // from its content restores them here.
    void UpdateStateLocked() {}

    // The lock of a property being copied; copying reads it, so it is taken although
    // the source is const.
    static DepthLock* SourceLock(const CVPropertyImpl& source) {
        return const_cast<DepthLock*>(&source.stateLock);
    }

    PropertyDescription description;
};

template <class Derived, class Interface>
CVPropertyImpl<Derived, Interface>::CVPropertyImpl(PropertyDescription described)
    : description(std::move(described)) {}

template <class Derived, class Interface>
CVPropertyImpl<Derived, Interface>::CVPropertyImpl(const CVPropertyImpl& other)
    : VObject<Derived, Interface>() {
    DepthLockHolder hold(SourceLock(other));
    description = other.description;
}

template <class Derived, class Interface>
VResult CVPropertyImpl<Derived, Interface>::GetName(UTF16Char* buffer, std::uint32_t* length) {
    DepthLockHolder hold(&this->stateLock);
    return PropertyText::CopyOut(description.name, buffer, length);
}

template <class Derived, class Interface>
VResult CVPropertyImpl<Derived, Interface>::GetDescription(UTF16Char* buffer,
                                                           std::uint32_t* length) {
    DepthLockHolder hold(&this->stateLock);
    return PropertyText::CopyOut(description.description, buffer, length);
}

template <class Derived, class Interface>
VResult CVPropertyImpl<Derived, Interface>::GetId(std::uint32_t* id) {
    if (!id) return kVResultNullPointer;
    DepthLockHolder hold(&this->stateLock);
    *id = description.id;
    return kVResultOK;
}

template <class Derived, class Interface>
VResult CVPropertyImpl<Derived, Interface>::GetParentId(std::uint32_t* id) {
    if (!id) return kVResultNullPointer;
    DepthLockHolder hold(&this->stateLock);
    *id = description.parentId;
    return kVResultOK;
}

template <class Derived, class Interface>
VResult CVPropertyImpl<Derived, Interface>::GetKind(std::uint32_t* kind) {
    if (!kind) return kVResultNullPointer;
    DepthLockHolder hold(&this->stateLock);
    *kind = description.kind;
    return kVResultOK;
}

template <class Derived, class Interface>
VResult CVPropertyImpl<Derived, Interface>::GetDataType(VDataType* type) {
    if (!type) return kVResultNullPointer;
    DepthLockHolder hold(&this->stateLock);
    *type = description.dataType;
    return kVResultOK;
}

template <class Derived, class Interface>
VResult CVPropertyImpl<Derived, Interface>::GetStateFlags(std::uint32_t* word) {
    if (!word) return kVResultNullPointer;
    DepthLockHolder hold(&this->stateLock);
    *word = description.stateFlags;
    return kVResultOK;
}

template <class Derived, class Interface>
VResult CVPropertyImpl<Derived, Interface>::SetStateFlags(std::uint32_t word) {
    DepthLockHolder hold(&this->stateLock);
    description.stateFlags = word;
    static_cast<Derived&>(*this).UpdateStateLocked();
    return kVResultOK;
}

// A copy that cannot be made is a result, not an exception: the caller's slot is then
// left as it was.
template <class Derived, class Interface>
VResult CVPropertyImpl<Derived, Interface>::Clone(CVProperty** inout) {
    if (!inout) return kVResultNullPointer;
    Derived* copy = nullptr;
    try {
        // Held across the whole copy so that description and content are one snapshot.
        DepthLockHolder hold(&this->stateLock);
        copy = new Derived(static_cast<const Derived&>(*this));
    } catch (const std::bad_alloc&) {
        return kVResultCreationFailed;
    }
    *inout = copy;
    return kVResultOK;
}

class ORXPROPERTIES_API CVGroupProperty : public CVPropertyImpl<CVGroupProperty, CVProperty> {
public:
    static constexpr InterfaceEntry<CVGroupProperty> kInterfaceTable[] = {
        Expose<CVGroupProperty, CVProperty>(),
        Expose<CVGroupProperty, IVUnknown>(),
    };

    // in: texts (copied), parent id, id, display order, flags, services manager and
    // mediator (neither used by the stand-in). A new group holds one reference.
    CVGroupProperty(const UTF16Char* name, const UTF16Char* description, std::uint32_t parentId,
                    std::uint32_t id, std::uint32_t displayOrder, std::uint32_t groupFlags,
                    IVServicesManager* servicesManager, IVPropertyMediator* mediator);
    CVGroupProperty(const CVGroupProperty& other);
    ~CVGroupProperty() override;

    // A group has no value: size 0.
    VResult GetValue(void* buffer, std::uint32_t* size) override;
    VResult SetValue(const void* buffer, std::uint32_t size) override;

    std::uint32_t DisplayOrder() const noexcept { return displayOrder; }

private:
    std::uint32_t displayOrder;
    std::uint32_t groupFlags;
};

class ORXPROPERTIES_API CVEnumProperty : public CVPropertyImpl<CVEnumProperty, IVEnumProperty> {
public:
    static constexpr InterfaceEntry<CVEnumProperty> kInterfaceTable[] = {
        Expose<CVEnumProperty, IVEnumProperty>(),
        Expose<CVEnumProperty, CVProperty>(),
        Expose<CVEnumProperty, IVUnknown>(),
    };

    // in: texts (copied), parent id, id, services manager and mediator (unused), data
    // type. Starts with no entry and no selection; one reference for the creator.
    CVEnumProperty(const UTF16Char* name, const UTF16Char* description, std::uint32_t parentId,
                   std::uint32_t id, IVServicesManager* servicesManager,
                   IVPropertyMediator* mediator, VDataType dataType);
    CVEnumProperty(const CVEnumProperty& other);
    ~CVEnumProperty() override;

    VResult GetValue(void* buffer, std::uint32_t* size) override;
    VResult SetValue(const void* buffer, std::uint32_t size) override;
    VResult GetEntryCount(std::uint32_t* count) override;
    VResult GetEntryAt(std::uint32_t index, std::uint32_t* id, UTF16Char* text,
                       std::uint32_t* length) override;
    VResult Reserved23(void*) override { return kVResultNotSupported; }
    VResult GetCurSelId(std::uint32_t* id) override;
    VResult SetCurSelById(std::uint32_t id) override;

    // Library functions, called on the enumeration interface pointer.
    // Appends an entry; the text is copied. An id already present is replaced in place.
    VResult AddEnumString(const UTF16Char* text, std::uint32_t id);
    // Removes every entry and the selection.
    VResult RemoveAllEnumStrings();
    // Selects the entry with that id; kVResultNotFound, selection unchanged, when none has it.
    VResult SetDirectCurSelById(std::uint32_t id);

private:
    friend class CVPropertyImpl<CVEnumProperty, IVEnumProperty>;

    struct Entry {
        std::uint32_t id;
        UTF16String text;
    };
    // Keeps kPropertyStateNoEntries in step with the entries.
    void UpdateStateLocked();
    // Selects the entry with that id, or answers kVResultNotFound and leaves the selection.
    VResult SelectLocked(std::uint32_t id);

    std::vector<Entry> entries;
    bool hasSelection = false;
    std::uint32_t selectedId = 0;
};

class ORXPROPERTIES_API CVIntegerProperty
    : public CVPropertyImpl<CVIntegerProperty, IVIntegerValue> {
public:
    static constexpr InterfaceEntry<CVIntegerProperty> kInterfaceTable[] = {
        Expose<CVIntegerProperty, IVIntegerValue>(),
        Expose<CVIntegerProperty, CVProperty>(),
        Expose<CVIntegerProperty, IVUnknown>(),
    };

    CVIntegerProperty(const UTF16Char* name, const UTF16Char* description, std::uint32_t parentId,
                      std::uint32_t id, IVServicesManager* servicesManager,
                      IVPropertyMediator* mediator, std::int32_t value);
    CVIntegerProperty(const CVIntegerProperty& other);
    ~CVIntegerProperty() override;

    // The value is the 32-bit integer, 4 bytes.
    VResult GetValue(void* buffer, std::uint32_t* size) override;
    VResult SetValue(const void* buffer, std::uint32_t size) override;
    VResult GetIntValue(std::int32_t* value) override;
    VResult SetIntValue(std::int32_t value) override;

private:
    std::int32_t value;
};

class ORXPROPERTIES_API CVPropertyVault : public VObject<CVPropertyVault, IVPropertyVault> {
public:
    static constexpr InterfaceEntry<CVPropertyVault> kInterfaceTable[] = {
        Expose<CVPropertyVault, IVPropertyVault>(),
        Expose<CVPropertyVault, IVUnknown>(),
    };

    // in: the services manager (unused by the stand-in). Empty, one reference.
    explicit CVPropertyVault(IVServicesManager* servicesManager);
    ~CVPropertyVault() override;

    VResult GetPropertyCount(std::uint32_t* count) override;
    VResult GetPropertyAt(std::uint32_t index, CVProperty** property) override;
    VResult GetVersion(UTF16Char* buffer, std::uint32_t* length) override;
    VResult Reserved7(void*) override { return kVResultNotSupported; }
    VResult Reserved8(void*) override { return kVResultNotSupported; }
    VResult Reserved9(void*) override { return kVResultNotSupported; }
    VResult AddProperty(CVProperty* property) override;
    VResult ReplacePropertyAt(std::uint32_t position, CVProperty* property) override;
    VResult Reserved12(void*) override { return kVResultNotSupported; }
    VResult Reserved13(void*) override { return kVResultNotSupported; }
    VResult RemoveAllProperties() override;
    VResult SetVersion(const UTF16Char* version) override;
    VResult FindProperty(std::uint32_t id, CVProperty** property, std::uint32_t* position) override;

private:
    std::vector<VPtr<CVProperty>> properties;  // one reference each
    UTF16String version;
};

// The change list of one preview: entries in the order added.
class ORXPROPERTIES_API CVModifiedPropIterator {
public:
    CVModifiedPropIterator();
    CVModifiedPropIterator(const CVModifiedPropIterator&) = delete;
    CVModifiedPropIterator& operator=(const CVModifiedPropIterator&) = delete;

    virtual VResult GetChangeCount(std::uint32_t* count);  // 1
    virtual VResult Reserved2(void*) { return kVResultNotSupported; }
    virtual VResult Reserved3(void*) { return kVResultNotSupported; }
    // Rewinds the list for reading; the entries stay.
    virtual VResult Reset();  // 4
    // The list takes a reference to each property.
    virtual VResult AddChange(std::uint32_t position, CVProperty* previous, CVProperty* changed,
                              std::uint32_t kind);  // 5
    // out: referenced *previous and *changed, *kind; kVResultNotFound past the end.
    virtual VResult GetChange(std::uint32_t index, CVProperty** previous, CVProperty** changed,
                              std::uint32_t* kind);  // 6
    // Drops the references that the entries hold.
    virtual ~CVModifiedPropIterator();

private:
    struct Change {
        std::uint32_t position;
        VPtr<CVProperty> previous;
        VPtr<CVProperty> changed;
        std::uint32_t kind;
    };
    std::mutex lock;
    std::vector<Change> changes;
};

}  // namespace Corvel
