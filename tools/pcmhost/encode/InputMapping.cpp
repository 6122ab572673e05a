#include "encode/InputMapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14; older kernels answer EINVAL and the input is read
#endif

namespace PcmHost {

namespace {

// Mappings that may be read at once: one per batch worker. Beyond that an input is
// read instead, as any input that cannot be mapped is.
constexpr std::size_t kSlots = 64;

struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> lost{false};
};

std::array<Slot, kSlots> slots;
std::uintptr_t pageBytes = 4096;
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the bus-error handler may only touch lock-free atomics");

// A file cut short under a mapping turns the next access to its lost pages into
// SIGBUS. Such a page of a mapped input gets a page of zeros in its place, so that the
// access (in the codec, mid-copy) completes, and the slot is marked for the job to fail
// instead of writing those zeros out. Any other SIGBUS is a real fault: the handler
// steps aside and the access, repeated, gets the default action.
extern "C" void OnBusError(int, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        if (address >= slot.begin.load() && address < slot.end.load()) {
            void* page = reinterpret_cast<void*>(address & ~(pageBytes - 1));
            if (mmap(page, pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
                MAP_FAILED) {
                slot.lost.store(true);
                return;
            }
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

void CatchLostPages() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        pageBytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
    });
}

int TakeSlot() {
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (!slots[i].taken.exchange(true)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::unique_ptr<InputMapping> InputMapping::Open(int descriptor, std::uint64_t start) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (start >= size || size - start > SIZE_MAX / 2) return nullptr;
    CatchLostPages();
    const std::uint64_t mapFrom = start - start % pageBytes;
    const auto lead = static_cast<std::size_t>(start - mapFrom);
    const auto mappedBytes = static_cast<std::size_t>(size - mapFrom);
    const int slot = TakeSlot();
    if (slot < 0) return nullptr;
    void* memory =
        mmap(nullptr, mappedBytes, PROT_READ, MAP_SHARED, descriptor, static_cast<off_t>(mapFrom));
    if (memory == MAP_FAILED) {
        slots[static_cast<std::size_t>(slot)].taken.store(false);
        return nullptr;
    }
    auto* base = static_cast<std::uint8_t*>(memory);
    Slot& entry = slots[static_cast<std::size_t>(slot)];
    entry.lost.store(false);
    entry.begin.store(reinterpret_cast<std::uintptr_t>(base));
    entry.end.store(reinterpret_cast<std::uintptr_t>(base) + mappedBytes);
    return std::unique_ptr<InputMapping>(
        new InputMapping(base, mappedBytes, lead, size - start, slot));
}

InputMapping::InputMapping(std::uint8_t* mapping, std::size_t bytes, std::size_t lead,
                           std::uint64_t dataLength, int entry)
    : base(mapping), mappedBytes(bytes), data(mapping + lead), length(dataLength), slot(entry) {}

InputMapping::~InputMapping() {
    Slot& entry = slots[static_cast<std::size_t>(slot)];
    entry.end.store(0);
    entry.begin.store(0);
    munmap(base, mappedBytes);
    entry.taken.store(false);
}

bool InputMapping::Prepare(std::uint64_t offset, std::size_t bytes) {
    const auto from = static_cast<std::size_t>(data - base + offset);
    const std::size_t to = from + bytes;
    if (to <= residentTo) return true;
    // What lies before the view is done with: its pages leave the process (not the
    // page cache), which keeps the job's memory at about one view whatever the input.
    const std::size_t dropTo = from - from % pageBytes;
    if (dropTo > residentFrom) {
        madvise(base + residentFrom, dropTo - residentFrom, MADV_DONTNEED);
        residentFrom = dropTo;
    }
    // A cut file answers EFAULT for pages it no longer has, before any is handed on.
    const std::size_t populateFrom = std::max(residentTo, dropTo);
    const std::size_t populateTo =
        std::min(mappedBytes, (to + pageBytes - 1) / pageBytes * pageBytes);
    if (madvise(base + populateFrom, populateTo - populateFrom, MADV_POPULATE_READ) != 0)
        return false;
    residentTo = populateTo;
    return true;
}

bool InputMapping::LostPages() const { return slots[static_cast<std::size_t>(slot)].lost.load(); }

}  // namespace PcmHost
