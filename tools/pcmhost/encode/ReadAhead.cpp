#include "encode/ReadAhead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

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

}  // namespace

void ReadAhead::FreeDeleter::operator()(std::uint8_t* memory) const { std::free(memory); }

ReadAhead::ReadAhead(int fileDescriptor, std::string sourceName, std::uint32_t frameSize,
                     std::string pending)
    : descriptor(fileDescriptor), name(std::move(sourceName)), frameBytes(frameSize) {
    if (!pending.empty()) {
        Reserve(pending.size());
        std::memcpy(block.get(), pending.data(), pending.size());
        end = pending.size();
    }
}

std::span<const std::uint8_t> ReadAhead::Next(std::size_t capacity) {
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
        const ssize_t got = read(descriptor, block.get() + end, readLimit - end);
        if (got > 0) {
            end += static_cast<std::size_t>(got);
        } else if (got == 0) {
            atEnd = true;
        } else if (errno != EINTR) {
            throw SourceError("cannot read " + name + ": " + std::strerror(errno));
        } else if (InterruptSignal() != 0) {
            return;
        }
    }
}

}  // namespace PcmHost
