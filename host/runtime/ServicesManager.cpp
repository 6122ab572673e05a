#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

// What a caller of AcquireService receives for an entry, and must hand back.
void* HandedOut(IVUnknown* unknown, StringService* strings) {
    if (strings) return static_cast<IVStringService*>(strings);
    return unknown;
}

// Drops one reference to whichever kind of service the pair holds.
void DropReference(IVUnknown* unknown, StringService* strings) {
    if (strings) strings->DropServiceRef();
    if (unknown) unknown->Release();
}

}  // namespace

ServicesManager::ServicesManager() { TakeFirstReference(); }

ServicesManager::~ServicesManager() {
    for (auto& [key, entry] : services) DropReference(entry.unknown, entry.strings);
}

// Registering a name again replaces the service; its counts stay, since they describe
// what callers did with the name. Null names and services are ignored.
void ServicesManager::RegisterService(const char* name, std::uint32_t version, IVUnknown* service) {
    if (name == nullptr || service == nullptr) return;
    service->AddRef();
    IVUnknown* oldUnknown;
    StringService* oldStrings;
    {
        std::lock_guard hold(lock);
        Entry& entry = services[{name, version}];
        oldUnknown = std::exchange(entry.unknown, service);
        oldStrings = std::exchange(entry.strings, nullptr);
    }
    DropReference(oldUnknown, oldStrings);
}

void ServicesManager::RegisterStringService(const char* name, std::uint32_t version,
                                            StringService* service) {
    if (name == nullptr || service == nullptr) return;
    service->AddServiceRef();
    IVUnknown* oldUnknown;
    StringService* oldStrings;
    {
        std::lock_guard hold(lock);
        Entry& entry = services[{name, version}];
        oldUnknown = std::exchange(entry.unknown, nullptr);
        oldStrings = std::exchange(entry.strings, service);
    }
    DropReference(oldUnknown, oldStrings);
}

VResult ServicesManager::AcquireService(const char* name, std::uint32_t version, void** out) {
    if (name == nullptr || out == nullptr) return kVResultNullPointer;
    std::lock_guard hold(lock);
    const auto found = services.find({name, version});
    if (found == services.end() || (!found->second.unknown && !found->second.strings)) {
        return kVResultServiceNotFound;
    }
    Entry& entry = found->second;
    // The caller's reference is added under the lock so that a concurrent
    // re-registration cannot drop the last reference first.
    if (entry.strings) {
        entry.strings->AddServiceRef();
    } else {
        entry.unknown->AddRef();
    }
    *out = HandedOut(entry.unknown, entry.strings);
    ++entry.acquired;
    return kVResultOK;
}

VResult ServicesManager::ReleaseService(const char* name, std::uint32_t version, void** inout) {
    if (name == nullptr || inout == nullptr || *inout == nullptr) return kVResultNullPointer;
    IVUnknown* unknown;
    StringService* strings;
    {
        std::lock_guard hold(lock);
        const auto found = services.find({name, version});
        if (found == services.end() || (!found->second.unknown && !found->second.strings)) {
            return kVResultServiceNotFound;
        }
        Entry& entry = found->second;
        // Dropping a reference on an object that this name never handed out would
        // destroy something its owner still uses; refuse instead.
        if (*inout != HandedOut(entry.unknown, entry.strings)) return kVResultBadValue;
        unknown = entry.unknown;
        strings = entry.strings;
        ++entry.released;
        *inout = nullptr;
    }
    DropReference(unknown, strings);
    return kVResultOK;
}

std::uint32_t ServicesManager::AcquireCount(const char* name) const {
    if (name == nullptr) return 0;
    std::lock_guard hold(lock);
    std::uint32_t count = 0;
    for (const auto& [key, entry] : services) {
        if (key.first == name) count += entry.acquired;
    }
    return count;
}

std::uint32_t ServicesManager::ReleaseCount(const char* name) const {
    if (name == nullptr) return 0;
    std::lock_guard hold(lock);
    std::uint32_t count = 0;
    for (const auto& [key, entry] : services) {
        if (key.first == name) count += entry.released;
    }
    return count;
}

}  // namespace Corvel::Runtime
