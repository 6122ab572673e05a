// The property library's concrete classes: a vault, the group, enumeration and
// integer properties, and the change list. Include orxproperties/Properties.h.
#pragma once

#include <mutex>
#include <vector>

#include "orxproperties/Properties.h"

namespace Corvel {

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
// Derived provides GetValue, SetValue and Clone, and a copy constructor for Clone.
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

    PropertyDescription description;
};

class ORXPROPERTIES_API CVGroupProperty : public CVPropertyImpl<CVGroupProperty, CVProperty> {
public:
    static constexpr InterfaceEntry<CVGroupProperty> kInterfaceTable[] = {
        Expose<CVGroupProperty, CVProperty>(),
        Expose<CVGroupProperty, IVUnknown>(),
    };

    // in: texts (copied), parent id, id, display order, flags, services manager and
    // mediator (neither used by the stand-in). A new group holds one reference.
    CVGroupProperty(const UTF16Char* name, const UTF16Char* description,
                    std::uint32_t parentId, std::uint32_t id, std::uint32_t displayOrder,
                    std::uint32_t groupFlags, IVServicesManager* servicesManager,
                    IVPropertyMediator* mediator);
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
    CVEnumProperty(const UTF16Char* name, const UTF16Char* description,
                   std::uint32_t parentId, std::uint32_t id,
                   IVServicesManager* servicesManager, IVPropertyMediator* mediator,
                   VDataType dataType);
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
    struct Entry {
        std::uint32_t id;
        UTF16String text;
    };
    void UpdateStateLocked();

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

    CVIntegerProperty(const UTF16Char* name, const UTF16Char* description,
                      std::uint32_t parentId, std::uint32_t id,
                      IVServicesManager* servicesManager, IVPropertyMediator* mediator,
                      std::int32_t value);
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
    VResult FindProperty(std::uint32_t id, CVProperty** property,
                         std::uint32_t* position) override;

private:
    std::vector<CVProperty*> properties;  // one reference each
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
    virtual VResult AddChange(std::uint32_t position, CVProperty* previous,
                              CVProperty* changed, std::uint32_t kind);  // 5
    // out: referenced *previous and *changed, *kind; kVResultNotFound past the end.
    virtual VResult GetChange(std::uint32_t index, CVProperty** previous,
                              CVProperty** changed, std::uint32_t* kind);  // 6
    // Drops the references that the entries hold.
    virtual ~CVModifiedPropIterator();

private:
    struct Change {
        std::uint32_t position;
        CVProperty* previous;
        CVProperty* changed;
        std::uint32_t kind;
    };
    std::mutex lock;
    std::vector<Change> changes;
};

}  // namespace Corvel
