#include "orxfoundation/WriteStream.h"

#include <time.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "corvel/VResultCodes.h"
#include "orxfoundation/FilePort.h"

namespace Corvel {

namespace {

// Write-throughs that start on a page boundary and end on one are taken by the page
// cache in whole pages; after a short write-through the next one is cut to end on one.
// The buffer is page-aligned and every byte sits at its offset within its page of the
// file, so write(2) copies between equally aligned addresses: on the x86 cores measured
// here a copy whose destination lies up to 32 bytes past its source within a page runs
// up to several times slower.
constexpr std::uint64_t kPageSize = 4096;

constexpr std::int64_t kMaxHoldNanoseconds =
    std::int64_t{kWriteStreamMaxHoldMilliseconds} * 1'000'000;

// The buffer size a caller names is a hint: hosts hand over a few KiB per call, and a
// write(2) per call costs several times what the same bytes cost through a larger
// buffer. A larger request is honoured, in whole pages.
std::uint32_t CoalescingSize(std::uint32_t requested) {
    const std::uint64_t pages = (std::uint64_t{requested} + kPageSize - 1) / kPageSize;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
        pages * kPageSize, kWriteStreamMinimumBufferSize,
        std::numeric_limits<std::uint32_t>::max() / kPageSize * kPageSize));
}

// A coarse monotonic clock: read on appends that do not write through, where a few
// milliseconds of resolution are plenty and a precise clock would cost more than the copy.
std::int64_t NowNanoseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

constexpr bool IsKnownByteOrder(CorvByteOrdering order) {
    return order == kCorvByteOrderBigEndian || order == kCorvByteOrderLittleEndian;
}

// Reverses the bytes of each of count elements from source into destination.
void ReverseElements(std::uint8_t* destination, const std::uint8_t* source,
                     std::uint32_t elementSize, std::uint64_t count) {
    switch (elementSize) {
    case 2:
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint16_t value;
            std::memcpy(&value, source + 2 * i, 2);
            value = __builtin_bswap16(value);
            std::memcpy(destination + 2 * i, &value, 2);
        }
        break;
    case 3:
        for (std::uint64_t i = 0; i < count; ++i) {
            destination[3 * i] = source[3 * i + 2];
            destination[3 * i + 1] = source[3 * i + 1];
            destination[3 * i + 2] = source[3 * i];
        }
        break;
    case 4:
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint32_t value;
            std::memcpy(&value, source + 4 * i, 4);
            value = __builtin_bswap32(value);
            std::memcpy(destination + 4 * i, &value, 4);
        }
        break;
    default:
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* element = source + i * elementSize;
            std::uint8_t* target = destination + i * elementSize;
            for (std::uint32_t b = 0; b < elementSize; ++b)
                target[b] = element[elementSize - 1 - b];
        }
        break;
    }
}

}  // namespace

CWriteStream::CWriteStream(CFilePort* filePort, CorvByteOrdering order,
                           std::uint32_t requestedBufferSize, std::uint32_t /*options*/,
                           bool takeOverPort)
    : port(filePort),
      ownsPort(takeOverPort),
      byteOrder(order),
      bufferSize(CoalescingSize(requestedBufferSize)),
      lastWriteThrough(NowNanoseconds()) {
    buffer.reset(
        static_cast<std::uint8_t*>(::operator new (bufferSize, std::align_val_t{kPageSize})));
    // Without a port, or with a byte order it cannot honour, the stream refuses every
    // write instead of producing a file that reads back wrong.
    if (!port)
        failure = kVResultNullPointer;
    else if (!IsKnownByteOrder(byteOrder))
        failure = kVResultBadValue;
}

void CWriteStream::PageAlignedDelete::operator()(std::uint8_t* memory) const noexcept {
    ::operator delete (memory, std::align_val_t{kPageSize});
}

CWriteStream::~CWriteStream() {
    if (failure == kVResultOK) FlushBuffer();
    if (ownsPort) delete port;
}

VResult CWriteStream::Refusal() const noexcept {
    if (failure != kVResultOK) return failure;
    return closed ? kVResultIOError : kVResultOK;
}

VResult CWriteStream::Fail(VResult code) {
    if (failure == kVResultOK) failure = code;
    buffered = 0;
    return failure;
}

bool CWriteStream::NeedsByteSwap() const noexcept {
    const bool hostIsLittle = std::endian::native == std::endian::little;
    return (byteOrder == kCorvByteOrderLittleEndian) != hostIsLittle;
}

std::uint32_t CWriteStream::Room() const noexcept {
    // A buffer that starts off a page boundary ends one short of its size, on the next.
    const auto offset = static_cast<std::uint32_t>((position - buffered) % kPageSize);
    return bufferSize - offset - buffered;
}

std::uint8_t* CWriteStream::Gathered() const noexcept {
    return buffer.get() + (position - buffered) % kPageSize;
}

VResult CWriteStream::WroteThrough(VResult portResult) {
    lastWriteThrough = NowNanoseconds();
    return portResult == kVResultOK ? kVResultOK : Fail(kVResultIOError);
}

VResult CWriteStream::FlushBuffer() {
    if (buffered == 0) return kVResultOK;
    const std::uint8_t* const gathered = Gathered();
    const std::uint32_t pending = buffered;
    buffered = 0;
    return WroteThrough(port->WriteAll(gathered, pending));
}

VResult CWriteStream::FlushIfHeldTooLong() {
    if (buffered == 0 || NowNanoseconds() - lastWriteThrough < kMaxHoldNanoseconds) {
        return kVResultOK;
    }
    return FlushBuffer();
}

VResult CWriteStream::AppendRaw(const std::uint8_t* data, std::uint64_t size) {
    if (size == 0) return kVResultOK;
    if (size > std::numeric_limits<std::uint64_t>::max() - position) return Fail(kVResultBadValue);
    const std::uint32_t room = Room();
    if (size < room) {
        std::memcpy(Gathered() + buffered, data, size);
        buffered += static_cast<std::uint32_t>(size);
        position += size;
        return FlushIfHeldTooLong();
    }
    // Top the buffer up first so that every flushed block ends on a page boundary; a
    // block of a buffer or more that meets an empty buffer needs no top-up.
    if (buffered > 0 || size < bufferSize) {
        std::memcpy(Gathered() + buffered, data, room);
        buffered += room;
        data += room;
        size -= room;
        position += room;
    }
    if (FlushBuffer() != kVResultOK) return failure;
    if (size >= bufferSize) {
        // A block of a buffer or more goes to the file whole, from the caller's memory
        // without a copy: its odd start costs nothing measurable, while aligned blocks
        // this large made the page cache take its largest folios, which measured slower.
        if (WroteThrough(port->WriteAll(data, size)) != kVResultOK) return failure;
        position += size;
        return kVResultOK;
    }
    std::memcpy(Gathered(), data, size);
    buffered = static_cast<std::uint32_t>(size);
    position += size;
    return FlushIfHeldTooLong();
}

VResult CWriteStream::AppendReversed(const std::uint8_t* data, std::uint32_t elementSize,
                                     std::uint32_t count) {
    const std::uint64_t size = std::uint64_t{elementSize} * count;
    if (size > std::numeric_limits<std::uint64_t>::max() - position) return Fail(kVResultBadValue);
    std::uint64_t remaining = count;
    while (remaining > 0) {
        const std::uint64_t fit = Room() / elementSize;
        if (fit == 0) {
            if (buffered > 0) {
                if (FlushBuffer() != kVResultOK) return failure;
                continue;
            }
            // An element wider than the whole buffer goes through it byte by byte.
            for (std::uint32_t b = elementSize; b-- > 0;) {
                if (Room() == 0 && FlushBuffer() != kVResultOK) return failure;
                Gathered()[buffered++] = data[b];
                ++position;
            }
            data += elementSize;
            --remaining;
            continue;
        }
        const std::uint64_t batch = std::min(fit, remaining);
        const std::uint64_t batchBytes = batch * elementSize;
        ReverseElements(Gathered() + buffered, data, elementSize, batch);
        buffered += static_cast<std::uint32_t>(batchBytes);
        data += batchBytes;
        position += batchBytes;
        remaining -= batch;
    }
    return FlushIfHeldTooLong();
}

VResult CWriteStream::PutZeroPadding(std::uint32_t count) {
    if (const VResult refused = Refusal(); refused != kVResultOK) return refused;
    std::uint32_t remaining = count;
    while (remaining > 0) {
        if (Room() == 0 && FlushBuffer() != kVResultOK) return failure;
        const std::uint32_t chunk = std::min(remaining, Room());
        std::memset(Gathered() + buffered, 0, chunk);
        buffered += chunk;
        position += chunk;
        remaining -= chunk;
    }
    return FlushIfHeldTooLong();
}

VResult CWriteStream::Write(std::uint32_t count, const void* data) {
    if (!data && count > 0) return kVResultNullPointer;
    if (const VResult refused = Refusal(); refused != kVResultOK) return refused;
    return AppendRaw(static_cast<const std::uint8_t*>(data), count);
}

VResult CWriteStream::PutInt(std::uint32_t value) {
    if (const VResult refused = Refusal(); refused != kVResultOK) return refused;
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        const int shift = byteOrder == kCorvByteOrderLittleEndian ? 8 * i : 8 * (3 - i);
        bytes[i] = static_cast<std::uint8_t>(value >> shift);
    }
    return AppendRaw(bytes, sizeof bytes);
}

VResult CWriteStream::PutShort(std::uint16_t value) {
    if (const VResult refused = Refusal(); refused != kVResultOK) return refused;
    std::uint8_t bytes[2];
    const std::uint8_t low = static_cast<std::uint8_t>(value);
    const std::uint8_t high = static_cast<std::uint8_t>(value >> 8);
    bytes[0] = byteOrder == kCorvByteOrderLittleEndian ? low : high;
    bytes[1] = byteOrder == kCorvByteOrderLittleEndian ? high : low;
    return AppendRaw(bytes, sizeof bytes);
}

VResult CWriteStream::WriteElements(const void* data, std::uint32_t elementSize,
                                    std::uint32_t count) {
    if (!data && count > 0) return kVResultNullPointer;
    if (elementSize == 0) return kVResultBadValue;
    if (const VResult refused = Refusal(); refused != kVResultOK) return refused;
    if (count == 0) return kVResultOK;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (elementSize == 1 || !NeedsByteSwap()) {
        return AppendRaw(bytes, std::uint64_t{elementSize} * count);
    }
    return AppendReversed(bytes, elementSize, count);
}

VResult CWriteStream::GetPos(std::uint32_t* out) const {
    if (!out) return kVResultNullPointer;
    if (const VResult refused = Refusal(); refused != kVResultOK) return refused;
    // A truncated position would make a header describe the wrong amount of data.
    if (position > std::numeric_limits<std::uint32_t>::max()) return kVResultBadValue;
    *out = static_cast<std::uint32_t>(position);
    return kVResultOK;
}

VResult CWriteStream::GetPos64(std::uint64_t* out) const {
    if (!out) return kVResultNullPointer;
    if (const VResult refused = Refusal(); refused != kVResultOK) return refused;
    *out = position;
    return kVResultOK;
}

VResult CWriteStream::SetPos(std::uint64_t target) {
    if (const VResult refused = Refusal(); refused != kVResultOK) return refused;
    // Only appends move the end, so it is the furthest position reached so far. A
    // target past it is a bad argument: the stream stays as it was.
    const std::uint64_t end = std::max(reached, position);
    if (target > end) return kVResultBadValue;
    if (FlushBuffer() != kVResultOK) return failure;
    const VResult sought = port->Seek(target);
    if (sought != kVResultOK) return Fail(sought);
    reached = end;
    position = target;
    return kVResultOK;
}

VResult CWriteStream::Flush(std::uint32_t /*mode*/) {
    // Every mode hands the buffer to the file: the port has no stronger level of
    // durability to offer, and a mode that kept bytes back would lose them.
    if (const VResult refused = Refusal(); refused != kVResultOK) return refused;
    return FlushBuffer();
}

VResult CWriteStream::Close() {
    if (closed) return Refusal();
    const VResult flushed = Flush(1);
    closed = true;
    if (!port || !ownsPort) return flushed;
    const VResult portClosed = port->Close();
    if (flushed != kVResultOK) return flushed;
    return portClosed == kVResultOK ? kVResultOK : Fail(portClosed);
}

VResult WriteBufferToStream(const void* data, std::uint32_t elementSize, std::uint32_t elementCount,
                            CWriteStream* stream) {
    if (!stream) return kVResultNullPointer;
    return stream->WriteElements(data, elementSize, elementCount);
}

}  // namespace Corvel
