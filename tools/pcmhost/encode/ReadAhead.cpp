#include "encode/ReadAhead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Translation.h"
#include "encode/AudioSource.h"
#include "encode/Interrupt.h"

namespace PcmHost {

namespace {

// Large enough that a read(2) per block costs little next to the copies of its bytes,
// small enough that the job's memory stays flat whatever the input's size. A buffer
// larger than this gets a block of its own size.
constexpr std::size_t kReadAheadBytes = std::size_t{512} << 10;

// Every byte sits in the block at its offset within its page of the input, so the
// kernel copies page-cache pages into equally aligned memory and the codec's writes
// start at one fixed distance from them. On the x86 cores measured here a copy whose
// destination lies up to 32 bytes past its source within a page runs up to several
// times slower.
constexpr std::size_t kPageBytes = 4096;

// Views at least this large are the file's own pages. Smaller ones are read ahead
// instead: the page-table work of mapping and dropping pages a few KiB at a time cost
// as much as the copy it saved, and the kernel maps the page cache's large folios
// whole (2 MiB here), which a job handing on a few KiB at a time would carry for
// nothing.
constexpr std::size_t kSmallestMappedView = std::size_t{1} << 20;

}  // namespace

void ReadAhead::FreeDeleter::operator()(std::uint8_t* memory) const { std::free(memory); }

ReadAhead::ReadAhead(int fileDescriptor, std::string sourceName, std::uint32_t frameSize,
                     std::string pending, bool mapInput)
    : descriptor(fileDescriptor), name(std::move(sourceName)), frameBytes(frameSize) {
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        sizeAtStart = static_cast<std::uint64_t>(status.st_size);
    }
    if (mapInput) MapIfRegular(pending);
    if (!mapping && !pending.empty()) {
        Reserve(pending.size());
        std::memcpy(block.get(), pending.data(), pending.size());
        end = pending.size();
    }
}

void ReadAhead::MapIfRegular(const std::string& pending) {
    // The pending bytes came from just before the descriptor's offset: the mapping
    // starts with them, once it shows it holds the same bytes.
    const off_t offset = lseek(descriptor, 0, SEEK_CUR);
    if (offset < 0 || static_cast<std::uint64_t>(offset) < pending.size()) return;
    mappingStart = static_cast<std::uint64_t>(offset) - pending.size();
    mapping = InputMapping::Open(descriptor, mappingStart);
    if (!mapping || pending.empty()) return;
    if (mapping->Length() < pending.size() || !mapping->Prepare(0, pending.size()) ||
        std::memcmp(mapping->At(0), pending.data(), pending.size()) != 0) {
        mapping.reset();
    }
}

std::string ReadAhead::CutShortText() const {
    return TrFormat("cannot read {1}: it was cut short while it was read", {name});
}

void ReadAhead::CheckEnd() const {
    if (!sizeAtStart) return;
    const off_t reached = lseek(descriptor, 0, SEEK_CUR);
    if (reached >= 0 && static_cast<std::uint64_t>(reached) < *sizeAtStart) {
        throw SourceError(
            TrFormat("{1} (it held {2} bytes when the job started and ends after {3})",
                     {CutShortText(), std::to_string(*sizeAtStart), std::to_string(reached)}));
    }
}

std::string ReadAhead::LossCause() const {
    // The codec's own copies of lost pages read zeros and are marked; the kernel's
    // copies fail with EFAULT instead, which only the file's size now explains.
    if (!mapping) return {};
    struct stat status {};
    const bool cut = mapping->LostPages() ||
                     (fstat(descriptor, &status) == 0 &&
                      static_cast<std::uint64_t>(status.st_size) < mappingStart + mappedAt);
    return cut ? CutShortText() : std::string();
}

std::span<const std::uint8_t> ReadAhead::Next(std::size_t capacity) {
    if (mapping) {
        if (mapping->LostPages()) throw SourceError(CutShortText());
        if (capacity >= kSmallestMappedView && mapping->Length() - mappedAt >= capacity &&
            mapping->Prepare(mappedAt, capacity)) {
            const std::size_t whole = capacity - capacity % frameBytes;
            const std::span<const std::uint8_t> view{mapping->At(mappedAt), whole};
            mappedAt += whole;
            return view;
        }
        LeaveMapping(capacity);
    }
    if (end - begin < capacity && !atEnd) {
        Reserve(capacity);
        Fill(capacity);
    }
    const std::size_t available = std::min(capacity, end - begin);
    const std::size_t whole = available - available % frameBytes;
    const std::span<const std::uint8_t> view{block.get() + begin, whole};
    begin += whole;
    return view;
}

// Past what was mapped (the file grew, or was cut and the rest must be asked of it), the
// input goes on as read(2) gives it, from the first byte not handed on.
void ReadAhead::LeaveMapping(std::size_t capacity) {
    const std::uint64_t left = mapping->Length() - mappedAt;
    const std::size_t tail =
        left < capacity && mapping->Prepare(mappedAt, static_cast<std::size_t>(left))
            ? static_cast<std::size_t>(left)
            : 0;
    const std::uint64_t resumeAt = mappingStart + mappedAt;
    begin = end = static_cast<std::size_t>(resumeAt % kPageBytes);
    Reserve(std::max(capacity, tail));
    std::memcpy(block.get() + end, mapping->At(mappedAt), tail);
    end += tail;
    const bool lost = mapping->LostPages();
    mapping.reset();
    if (lost) throw SourceError(CutShortText());
    if (lseek(descriptor, static_cast<off_t>(resumeAt + tail), SEEK_SET) < 0) {
        throw SourceError(TrFormat("cannot read {1}: {2}", {name, std::strerror(errno)}));
    }
}

void ReadAhead::Reserve(std::size_t capacity) {
    // Whole views to a block: a block read in full is handed on to its last byte, and
    // only a short read (a pipe, the end) leaves bytes to move before the next one.
    const std::size_t views = std::max<std::size_t>(1, kReadAheadBytes / capacity);
    // One page more than the views: the bytes kept start up to a page in.
    const std::size_t wanted = (views * capacity + 2 * kPageBytes - 1) / kPageBytes * kPageBytes;
    const std::size_t kept = end - begin;
    const std::size_t keptAt = begin % kPageBytes;
    if (wanted > blockBytes) {
        void* memory = nullptr;
        if (posix_memalign(&memory, kPageBytes, wanted) != 0) throw std::bad_alloc();
        std::unique_ptr<std::uint8_t, FreeDeleter> larger(static_cast<std::uint8_t*>(memory));
        if (kept != 0) std::memcpy(larger.get() + keptAt, block.get() + begin, kept);
        block = std::move(larger);
        blockBytes = wanted;
    } else if (keptAt != begin) {
        std::memmove(block.get() + keptAt, block.get() + begin, kept);
    }
    begin = keptAt;
    end = keptAt + kept;
    readLimit = begin + views * capacity;
}

void ReadAhead::Fill(std::size_t wanted) {
    // A single read(2) may bring less than asked (a pipe, a terminal); the view waits
    // only for the bytes it needs.
    while (end - begin < wanted && !atEnd) {
        // A signal is the end of a stream that would otherwise go on giving.
        if (InterruptSignal() != 0) return;
        const ssize_t got = read(descriptor, block.get() + end, readLimit - end);
        if (got > 0) {
            end += static_cast<std::size_t>(got);
        } else if (got == 0) {
            atEnd = true;
            CheckEnd();
        } else if (errno != EINTR) {
            throw SourceError(TrFormat("cannot read {1}: {2}", {name, std::strerror(errno)}));
        } else if (InterruptSignal() != 0) {
            return;
        }
    }
}

}  // namespace PcmHost
