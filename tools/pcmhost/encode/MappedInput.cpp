#include "encode/MappedInput.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "encode/AudioSource.h"

namespace PcmHost {

namespace {

// Large enough that mapping costs little next to the copies into the output file,
// small enough that the job's memory stays flat, and well under 8 MiB, whatever the
// input's size. A view larger than this gets a window of its own size.
constexpr std::size_t kWindowBytes = std::size_t{512} << 10;

std::uint64_t PageSize() { return static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)); }

// The window mapped last, for the handler below. One mapped input per process at a
// time is all pcmhost has; a second one would only narrow what the handler claims.
std::atomic<std::uintptr_t> windowBegin{0};
std::atomic<std::uintptr_t> windowEnd{0};

// A mapped file that shrinks under the reader turns the next access to its lost pages
// into SIGBUS. The job cannot go on without those bytes, so it ends as a failed read
// would, with a line that says why, instead of a crash. A SIGBUS anywhere else is
// none of this reader's business and gets the default action.
void OnLostMapping(int signal, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (address >= windowBegin.load() && address < windowEnd.load()) {
        static constexpr char kMessage[] = "pcmhost: the input file shrank while it was read\n";
        const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        (void)ignored;
        _exit(1);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void CatchLostMappings() {
    struct sigaction action {};
    action.sa_sigaction = OnLostMapping;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

MappedInput::MappedInput(int fileDescriptor, std::uint64_t fileSize)
    : descriptor(fileDescriptor), size(fileSize) {}

MappedInput::~MappedInput() { Unmap(); }

bool MappedInput::CanMap() {
    if (size == 0) return false;
    try {
        Map(0, 1);
    } catch (const SourceError&) {
        return false;
    }
    CatchLostMappings();
    return true;
}

std::span<const std::uint8_t> MappedInput::View(std::uint64_t offset, std::size_t length) {
    if (offset >= size) return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
    if (!window || offset < windowStart || offset + length > windowStart + windowLength) {
        Map(offset, length);
    }
    return {window + (offset - windowStart), length};
}

void MappedInput::Map(std::uint64_t offset, std::size_t length) {
    Unmap();
    const std::uint64_t start = offset - offset % PageSize();
    const std::uint64_t wanted = std::max<std::uint64_t>(kWindowBytes, offset + length - start);
    const auto mapped = static_cast<std::size_t>(std::min(wanted, size - start));
    // Populated at once: one call fills the window's page tables instead of a fault
    // per few pages as the codec reads them.
    void* memory = mmap(nullptr, mapped, PROT_READ, MAP_SHARED | MAP_POPULATE, descriptor,
                        static_cast<off_t>(start));
    if (memory == MAP_FAILED) {
        throw SourceError("cannot map the input at byte " + std::to_string(start) + ": " +
                          std::strerror(errno));
    }
    window = static_cast<std::uint8_t*>(memory);
    windowStart = start;
    windowLength = mapped;
    windowBegin.store(reinterpret_cast<std::uintptr_t>(window));
    windowEnd.store(reinterpret_cast<std::uintptr_t>(window) + mapped);
}

void MappedInput::Unmap() {
    windowEnd.store(0);
    windowBegin.store(0);
    if (window) munmap(window, windowLength);
    window = nullptr;
    windowLength = 0;
}

}  // namespace PcmHost
