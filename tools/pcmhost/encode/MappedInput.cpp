#include "encode/MappedInput.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// A mapped file that shrinks under the reader turns the next access to its lost pages
// into SIGBUS. The job cannot go on without those bytes, so it ends as a failed read
// would, with a line that says why, instead of a crash.
void OnLostMapping(int) {
    static constexpr char kMessage[] = "pcmhost: the input file shrank while it was read\n";
    const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(1);
}

void CatchLostMappings() {
    struct sigaction action {};
    action.sa_handler = OnLostMapping;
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
}

void MappedInput::Unmap() {
    if (window) munmap(window, windowLength);
    window = nullptr;
    windowLength = 0;
}

}  // namespace PcmHost
