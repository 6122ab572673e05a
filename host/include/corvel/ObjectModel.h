// The object model that every reference-counted class follows: identifier
// comparison, the recursive lock with depth counter, one template that implements
// QueryInterface, AddRef and Release from a class's table of identifiers, and the
// smart pointer through which references are held.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include "corvel/IVUnknown.h"
#include "corvel/ThreadSafety.h"
#include "corvel/VResultCodes.h"

namespace Corvel {

// Field by field, in declaration order; false at the first difference.
constexpr bool IsEqualVGUID(const _VGUID& a, const _VGUID& b) noexcept {
    if (a.data1 != b.data1) return false;
    if (a.data2 != b.data2) return false;
    if (a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
}

// A recursive critical section with a count of how often its owner entered it. The
// count is bookkeeping for tests and debuggers; nothing decides on it.
class CORVEL_CAPABILITY("DepthLock") DepthLock {
public:
    DepthLock() noexcept = default;
    DepthLock(const DepthLock&) = delete;
    DepthLock& operator=(const DepthLock&) = delete;

    void Enter() CORVEL_ACQUIRE() {
        criticalSection.lock();
        ++depth;
    }
    void Leave() CORVEL_RELEASE() {
        --depth;
        criticalSection.unlock();
    }
    // Meaningful only to the thread that holds the lock.
    std::uint32_t Depth() const noexcept { return depth; }

private:
    std::recursive_mutex criticalSection;
    std::uint32_t depth = 0;
};

// Holds a DepthLock for a scope, so that it is also left when an exception passes.
class CORVEL_SCOPED_CAPABILITY DepthLockHolder {
public:
    explicit DepthLockHolder(DepthLock* held) CORVEL_ACQUIRE(held) : lock(held) { lock->Enter(); }
    ~DepthLockHolder() CORVEL_RELEASE() { lock->Leave(); }
    DepthLockHolder(const DepthLockHolder&) = delete;
    DepthLockHolder& operator=(const DepthLockHolder&) = delete;

private:
    DepthLock* lock;
};

// One row of a class's interface table: the identifier and how to hand the object
// out for it (writing *out and adding the caller's reference).
template <class Object>
struct InterfaceEntry {
    const _VGUID* id;
    VResult (*handOut)(Object& object, void** out);
};

// Hands the object out as interface I, reached through Path where I is an ambiguous
// base (IVUnknown of an object with two interface pointers).
template <class Object, class I, class Path = I>
VResult HandOutAs(Object& object, void** out) {
    I* pointer = static_cast<I*>(static_cast<Path*>(&object));
    *out = pointer;
    pointer->AddRef();
    return kVResultOK;
}

template <class Object, class I, class Path = I>
constexpr InterfaceEntry<Object> Expose() noexcept {
    return {&iidOf<I>(), &HandOutAs<Object, I, Path>};
}

// Implements IVUnknown for Derived, which inherits the interfaces through it and
// provides:
//   static constexpr InterfaceEntry<Derived> kInterfaceTable[]  identifiers in the
//                                                               order of comparison
//   void OnInterfaceNotFound()  (optional) called after a failed lookup, to report it
// The constructor of Derived ends with TakeFirstReference(), under its own hold of
// stateLock, so that a new object belongs to its creator with a count of 1.
template <class Derived, class... Interfaces>
class VObject : public Interfaces... {
public:
    // No lock: the table is constant. A missing out pointer is refused rather than
    // written through; id must be valid.
    VResult QueryInterface(const _VGUID& id, void** out) override {
        if (!out) return kVResultNullPointer;
        Derived& self = static_cast<Derived&>(*this);
        for (const auto& entry : Derived::kInterfaceTable) {
            if (IsEqualVGUID(id, *entry.id)) return entry.handOut(self, out);
        }
        *out = nullptr;
        self.OnInterfaceNotFound();
        return kVResultNoInterface;
    }

    std::uint32_t AddRef() override {
        DepthLockHolder hold(&stateLock);
        return ++refCount;
    }

    // Only the call whose own decrement reaches 0 destroys the object, outside the lock.
    std::uint32_t Release() override {
        std::uint32_t remaining;
        {
            DepthLockHolder hold(&stateLock);
            remaining = --refCount;
        }
        if (remaining == 0) delete this;
        return remaining;
    }

    virtual ~VObject() = default;

    VObject(const VObject&) = delete;
    VObject& operator=(const VObject&) = delete;

    void OnInterfaceNotFound() {}

protected:
    VObject() = default;

    void TakeFirstReference() {
        DepthLockHolder hold(&stateLock);
        refCount = 1;
    }

    DepthLock stateLock;

private:
    std::uint32_t refCount = 0;
};

// Holds one reference to a reference-counted object. Adopt takes over a reference
// that the caller owns (a constructor's first, or one an out pointer returned); Share
// adds one of its own. The held object may be the host's, whose AddRef and Release may
// throw: every operation that calls them lets the exception through to the caller's
// handler, except the destructor, which cannot.
template <class T>
class VPtr {
public:
    VPtr() noexcept = default;
    // A destructor may run while another exception unwinds, and one that threw would
    // end the host's process: a Release that throws here is contained, and the
    // reference counts as given back. Owners that must know release through Reset.
    ~VPtr() {
        if (T* old = std::exchange(object, nullptr)) {
            try {
                old->Release();
            } catch (...) {
            }
        }
    }

    static VPtr Adopt(T* object) noexcept { return VPtr(object); }
    static VPtr Share(T* object) {
        if (object) object->AddRef();
        return VPtr(object);
    }

    VPtr(const VPtr& other) : object(nullptr) {
        if (other.object) other.object->AddRef();
        object = other.object;
    }
    VPtr(VPtr&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    VPtr& operator=(const VPtr& other) {
        VPtr copy(other);
        Swap(copy);
        copy.Reset();
        return *this;
    }
    VPtr& operator=(VPtr&& other) {
        VPtr taken(std::move(other));
        Swap(taken);
        taken.Reset();
        return *this;
    }

    T* Get() const noexcept { return object; }
    T* operator->() const noexcept { return object; }
    T& operator*() const noexcept { return *object; }
    explicit operator bool() const noexcept { return object != nullptr; }

    // Releases the held reference first; for out-pointer arguments.
    T** Put() {
        Reset();
        return &object;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    // Hands the reference to the caller.
    T* Detach() noexcept { return std::exchange(object, nullptr); }
    // The pointer is empty before the held object's Release runs, so that a Release
    // that throws leaves no reference behind to be released twice.
    void Reset() {
        if (T* old = std::exchange(object, nullptr)) old->Release();
    }
    void Swap(VPtr& other) noexcept { std::swap(object, other.object); }

private:
    explicit VPtr(T* adopted) noexcept : object(adopted) {}
    T* object = nullptr;
};

// Releases the held reference; true when the host's Release returned, false when it
// threw. For teardown, which goes on with its other steps either way.
template <class T>
bool ReleaseContained(VPtr<T>& held) {
    try {
        held.Reset();
        return true;
    } catch (...) {
        return false;
    }
}

// Creates a reference-counted object; the pointer owns the constructor's reference.
template <class T, class... Args>
VPtr<T> MakeObject(Args&&... args) {
    return VPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace Corvel
