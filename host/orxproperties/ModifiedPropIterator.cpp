// The change list of one preview.
#include "orxproperties/Properties.h"

namespace Corvel {

CVModifiedPropIterator::CVModifiedPropIterator() = default;

CVModifiedPropIterator::~CVModifiedPropIterator() {
    std::vector<Change> released;
    {
        std::lock_guard<std::mutex> hold(lock);
        released.swap(changes);
    }
}

VResult CVModifiedPropIterator::GetChangeCount(std::uint32_t* count) {
    if (!count) return kVResultNullPointer;
    std::lock_guard<std::mutex> hold(lock);
    *count = static_cast<std::uint32_t>(changes.size());
    return kVResultOK;
}

VResult CVModifiedPropIterator::Reset() {
    // Entries are read by index, so there is no read position to move; hosts call this
    // before reading and it must not lose anything.
    return kVResultOK;
}

VResult CVModifiedPropIterator::AddChange(std::uint32_t position, CVProperty* previous,
                                          CVProperty* changed, std::uint32_t kind) {
    // An entry without either side could not be shown to the host as a change.
    if (!previous || !changed) return kVResultNullPointer;
    // Built before the lock: should the insertion throw, the references are dropped
    // after the lock has been left.
    Change change{position, VPtr<CVProperty>::Share(previous), VPtr<CVProperty>::Share(changed),
                  kind};
    std::lock_guard<std::mutex> hold(lock);
    changes.push_back(std::move(change));
    return kVResultOK;
}

VResult CVModifiedPropIterator::GetChange(std::uint32_t index, CVProperty** previous,
                                          CVProperty** changed, std::uint32_t* kind) {
    if (!previous || !changed || !kind) return kVResultNullPointer;
    std::lock_guard<std::mutex> hold(lock);
    if (index >= changes.size()) {
        *previous = nullptr;
        *changed = nullptr;
        return kVResultNotFound;
    }
    const Change& change = changes[index];
    *previous = VPtr<CVProperty>(change.previous).Detach();
    *changed = VPtr<CVProperty>(change.changed).Detach();
    *kind = change.kind;
    return kVResultOK;
}

}  // namespace Corvel
