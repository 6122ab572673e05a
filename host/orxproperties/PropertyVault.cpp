// The property vault. Properties may be the host's own objects, so the vault never
// calls into one under its lock except to AddRef it, and drops references only after
// leaving the lock.
#include "orxproperties/Properties.h"

namespace Corvel {

CVPropertyVault::CVPropertyVault(IVServicesManager* /*servicesManager*/) {
    DepthLockHolder hold(&stateLock);
    TakeFirstReference();
}

CVPropertyVault::~CVPropertyVault() {
    std::vector<VPtr<CVProperty>> released;
    {
        DepthLockHolder hold(&stateLock);
        released.swap(properties);
    }
}

VResult CVPropertyVault::GetPropertyCount(std::uint32_t* count) {
    if (!count) return kVResultNullPointer;
    DepthLockHolder hold(&stateLock);
    *count = static_cast<std::uint32_t>(properties.size());
    return kVResultOK;
}

VResult CVPropertyVault::GetPropertyAt(std::uint32_t index, CVProperty** property) {
    if (!property) return kVResultNullPointer;
    DepthLockHolder hold(&stateLock);
    if (index >= properties.size()) {
        *property = nullptr;
        return kVResultNotFound;
    }
    // Referenced under the lock: a concurrent removal cannot destroy it in between.
    *property = VPtr<CVProperty>(properties[index]).Detach();
    return kVResultOK;
}

VResult CVPropertyVault::GetVersion(UTF16Char* buffer, std::uint32_t* length) {
    DepthLockHolder hold(&stateLock);
    return PropertyText::CopyOut(version, buffer, length);
}

VResult CVPropertyVault::AddProperty(CVProperty* property) {
    if (!property) return kVResultNullPointer;
    // Declared before the lock so that, should the insertion throw, the reference is
    // dropped after the lock has been left.
    VPtr<CVProperty> held = VPtr<CVProperty>::Share(property);
    DepthLockHolder hold(&stateLock);
    properties.push_back(std::move(held));
    return kVResultOK;
}

VResult CVPropertyVault::ReplacePropertyAt(std::uint32_t position, CVProperty* property) {
    if (!property) return kVResultNullPointer;
    VPtr<CVProperty> held = VPtr<CVProperty>::Share(property);
    {
        DepthLockHolder hold(&stateLock);
        if (position >= properties.size()) return kVResultNotFound;
        // The old property leaves in held, released once the lock is left.
        std::swap(properties[position], held);
    }
    return kVResultOK;
}

VResult CVPropertyVault::RemoveAllProperties() {
    std::vector<VPtr<CVProperty>> released;
    {
        DepthLockHolder hold(&stateLock);
        released.swap(properties);
    }
    return kVResultOK;
}

VResult CVPropertyVault::SetVersion(const UTF16Char* newVersion) {
    if (!newVersion) return kVResultNullPointer;
    UTF16String copied = PropertyText::Copy(newVersion);
    DepthLockHolder hold(&stateLock);
    version = std::move(copied);
    return kVResultOK;
}

VResult CVPropertyVault::FindProperty(std::uint32_t id, CVProperty** property,
                                      std::uint32_t* position) {
    if (!property || !position) return kVResultNullPointer;
    *property = nullptr;
    // GetId may reach a host object that calls back into the vault; ask the properties
    // on a snapshot, outside the lock.
    std::vector<VPtr<CVProperty>> snapshot;
    {
        DepthLockHolder hold(&stateLock);
        snapshot = properties;
    }
    for (std::size_t index = 0; index < snapshot.size(); ++index) {
        std::uint32_t propertyId = 0;
        if (snapshot[index]->GetId(&propertyId) != kVResultOK || propertyId != id) continue;
        *position = static_cast<std::uint32_t>(index);
        *property = snapshot[index].Detach();
        return kVResultOK;
    }
    return kVResultNotFound;
}

}  // namespace Corvel
