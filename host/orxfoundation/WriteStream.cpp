#include "orxfoundation/WriteStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "corvel/VResultCodes.h"
#include "orxfoundation/FilePort.h"

namespace Corvel {

namespace {

// A buffer size of 0 asks for no particular size; the stream still batches.
constexpr std::uint32_t kDefaultBufferSize = 4096;

// Up to this size, whole buffers' worth of a block are written from a buffer boundary
// (AppendRaw).
constexpr std::uint64_t kAlignedBulkLimit = 128 * 1024;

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
            for (std::uint32_t b = 0; b < elementSize; ++b) target[b] = element[elementSize - 1 - b];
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
      bufferSize(requestedBufferSize == 0 ? kDefaultBufferSize : requestedBufferSize) {
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
    // Without a port, or with a byte order it cannot honour, the stream refuses every
    // write instead of producing a file that reads back wrong.
    if (!port) failure = kVResultNullPointer;
    else if (!IsKnownByteOrder(byteOrder)) failure = kVResultBadValue;
}

CWriteStream::~CWriteStream() {
    if (failure == kVResultOK) FlushBuffer();
    if (ownsPort) delete port;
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

VResult CWriteStream::FlushBuffer() {
    if (buffered == 0) return kVResultOK;
    const std::uint32_t pending = buffered;
    buffered = 0;
    if (port->WriteAll(buffer.get(), pending) != kVResultOK) return Fail(kVResultIOError);
    return kVResultOK;
}

VResult CWriteStream::AppendRaw(const std::uint8_t* data, std::uint64_t size) {
    if (size == 0) return kVResultOK;
    if (size > std::numeric_limits<std::uint64_t>::max() - position) return Fail(kVResultBadValue);
    std::uint32_t room = bufferSize - buffered;
    if (size <= room) {
        std::memcpy(buffer.get() + buffered, data, size);
        buffered += static_cast<std::uint32_t>(size);
        position += size;
        return kVResultOK;
    }
    // Top the buffer up first so that every flushed block is a whole buffer.
    if (buffered > 0) {
        std::memcpy(buffer.get() + buffered, data, room);
        buffered = bufferSize;
        data += room;
        size -= room;
        position += room;
    }
    const std::uint64_t bulk = size - size % bufferSize;
    if (bulk > 0 && bulk <= kAlignedBulkLimit) {
        // The whole buffers' worth of the block go out with the full buffer in one
        // call, from the caller's memory without a copy, and the rest waits in the
        // buffer: each write then starts and ends on a buffer boundary, which the page
        // cache takes in whole folios (64 KiB blocks at odd offsets measured a third
        // slower).
        const std::uint32_t pending = buffered;
        buffered = 0;
        if (port->WriteAll(buffer.get(), pending, data, bulk) != kVResultOK) {
            return Fail(kVResultIOError);
        }
        data += bulk;
        size -= bulk;
        position += bulk;
    } else {
        if (FlushBuffer() != kVResultOK) return failure;
        if (size >= bufferSize) {
            // A larger block goes to the file whole, from the caller's memory without
            // a copy: its odd start costs nothing measurable, while aligned blocks this
            // large made the page cache take its largest folios, which measured slower.
            if (port->WriteAll(data, size) != kVResultOK) return Fail(kVResultIOError);
            position += size;
            return kVResultOK;
        }
    }
    std::memcpy(buffer.get(), data, size);
    buffered = static_cast<std::uint32_t>(size);
    position += size;
    return kVResultOK;
}

VResult CWriteStream::AppendReversed(const std::uint8_t* data, std::uint32_t elementSize,
                                     std::uint32_t count) {
    const std::uint64_t size = std::uint64_t{elementSize} * count;
    if (size > std::numeric_limits<std::uint64_t>::max() - position) return Fail(kVResultBadValue);
    std::uint64_t remaining = count;
    while (remaining > 0) {
        const std::uint64_t fit = (bufferSize - buffered) / elementSize;
        if (fit == 0) {
            if (buffered > 0) {
                if (FlushBuffer() != kVResultOK) return failure;
                continue;
            }
            // An element wider than the whole buffer goes through it byte by byte.
            for (std::uint32_t b = elementSize; b-- > 0;) {
                if (buffered == bufferSize && FlushBuffer() != kVResultOK) return failure;
                buffer[buffered++] = data[b];
            }
            data += elementSize;
            position += elementSize;
            --remaining;
            continue;
        }
        const std::uint64_t batch = std::min(fit, remaining);
        const std::uint64_t batchBytes = batch * elementSize;
        ReverseElements(buffer.get() + buffered, data, elementSize, batch);
        buffered += static_cast<std::uint32_t>(batchBytes);
        data += batchBytes;
        position += batchBytes;
        remaining -= batch;
    }
    return kVResultOK;
}

VResult CWriteStream::PutZeroPadding(std::uint32_t count) {
    if (failure != kVResultOK) return failure;
    std::uint32_t remaining = count;
    while (remaining > 0) {
        if (buffered == bufferSize && FlushBuffer() != kVResultOK) return failure;
        const std::uint32_t chunk = std::min(remaining, bufferSize - buffered);
        std::memset(buffer.get() + buffered, 0, chunk);
        buffered += chunk;
        position += chunk;
        remaining -= chunk;
    }
    return kVResultOK;
}

VResult CWriteStream::Write(std::uint32_t count, const void* data) {
    if (!data && count > 0) return kVResultNullPointer;
    if (failure != kVResultOK) return failure;
    return AppendRaw(static_cast<const std::uint8_t*>(data), count);
}

VResult CWriteStream::PutInt(std::uint32_t value) {
    if (failure != kVResultOK) return failure;
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        const int shift = byteOrder == kCorvByteOrderLittleEndian ? 8 * i : 8 * (3 - i);
        bytes[i] = static_cast<std::uint8_t>(value >> shift);
    }
    return AppendRaw(bytes, sizeof bytes);
}

VResult CWriteStream::PutShort(std::uint16_t value) {
    if (failure != kVResultOK) return failure;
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
    if (failure != kVResultOK) return failure;
    if (count == 0) return kVResultOK;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (elementSize == 1 || !NeedsByteSwap()) {
        return AppendRaw(bytes, std::uint64_t{elementSize} * count);
    }
    return AppendReversed(bytes, elementSize, count);
}

VResult CWriteStream::GetPos(std::uint32_t* out) const {
    if (!out) return kVResultNullPointer;
    if (failure != kVResultOK) return failure;
    // A truncated position would make a header describe the wrong amount of data.
    if (position > std::numeric_limits<std::uint32_t>::max()) return kVResultBadValue;
    *out = static_cast<std::uint32_t>(position);
    return kVResultOK;
}

VResult CWriteStream::GetPos64(std::uint64_t* out) const {
    if (!out) return kVResultNullPointer;
    if (failure != kVResultOK) return failure;
    *out = position;
    return kVResultOK;
}

VResult CWriteStream::SetPos(std::uint64_t target) {
    if (failure != kVResultOK) return failure;
    if (FlushBuffer() != kVResultOK) return failure;
    const VResult sought = port->Seek(target);
    if (sought != kVResultOK) return Fail(sought);
    position = target;
    return kVResultOK;
}

VResult CWriteStream::Flush(std::uint32_t /*mode*/) {
    // Every mode hands the buffer to the file: the port has no stronger level of
    // durability to offer, and a mode that kept bytes back would lose them.
    if (failure != kVResultOK) return failure;
    return FlushBuffer();
}

VResult CWriteStream::Close() {
    const VResult flushed = Flush(1);
    if (!port || !ownsPort) return flushed;
    const VResult closed = port->Close();
    if (flushed != kVResultOK) return flushed;
    return closed == kVResultOK ? kVResultOK : Fail(closed);
}

VResult WriteBufferToStream(const void* data, std::uint32_t elementSize,
                            std::uint32_t elementCount, CWriteStream* stream) {
    if (!stream) return kVResultNullPointer;
    return stream->WriteElements(data, elementSize, elementCount);
}

}  // namespace Corvel
