// Preloaded into pcmhost to make two threads meet over one option list: a thread that
// counts a list's entries first waits (kLongestWait at most) for another thread to
// clear that list, as a codec's rebuild does when the target format is applied, and the
// clearing thread keeps the list empty until it has been counted. A host that reads a
// codec's lists while another session of the module applies the format then reads
// them empty whenever the two overlap, instead of once in thousands of runs; a host
// that keeps the two apart only waits, a moment per list it reads.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr auto kLongestWait = std::chrono::milliseconds(50);

std::mutex lock;
std::condition_variable changed;
// The lists that threads wait to count; the list held empty, by which thread, and
// whether another thread counted it.
std::vector<const void*> awaited;
const void* emptied = nullptr;
std::thread::id holder;
bool emptiedCounted = false;

template <class Function>
Function Next(const char* symbol) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

// Corvel::CVEnumProperty::RemoveAllEnumStrings()
extern "C" std::uint32_t _ZN6Corvel14CVEnumProperty20RemoveAllEnumStringsEv(void* self) {
    using Function = std::uint32_t (*)(void*);
    static const Function next =
        Next<Function>("_ZN6Corvel14CVEnumProperty20RemoveAllEnumStringsEv");
    const std::uint32_t result = next(self);
    std::unique_lock hold(lock);
    // Only a list that a thread waits for, one at a time.
    if (emptied != nullptr || std::find(awaited.begin(), awaited.end(), self) == awaited.end()) {
        return result;
    }
    emptied = self;
    holder = std::this_thread::get_id();
    emptiedCounted = false;
    changed.notify_all();
    changed.wait_for(hold, kLongestWait, [] { return emptiedCounted; });
    emptied = nullptr;
    holder = std::thread::id();
    return result;
}

// Corvel::CVEnumProperty::GetEntryCount(unsigned int*)
extern "C" std::uint32_t _ZN6Corvel14CVEnumProperty13GetEntryCountEPj(void* self,
                                                                      std::uint32_t* count) {
    using Function = std::uint32_t (*)(void*, std::uint32_t*);
    static const Function next = Next<Function>("_ZN6Corvel14CVEnumProperty13GetEntryCountEPj");
    std::unique_lock hold(lock);
    if (holder == std::this_thread::get_id()) {
        hold.unlock();
        return next(self, count);
    }
    awaited.push_back(self);
    changed.wait_for(hold, kLongestWait, [self] { return emptied == self; });
    awaited.erase(std::find(awaited.begin(), awaited.end(), self));
    const bool meets = emptied == self;
    const std::uint32_t result = next(self, count);
    if (meets) {
        emptiedCounted = true;
        changed.notify_all();
    }
    return result;
}
