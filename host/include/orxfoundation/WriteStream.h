// A buffered write stream over a file port, with a byte order for its numbers.
#pragma once

#include <cstdint>
#include <memory>

#include "corvel/VTypes.h"
#include "orxfoundation/Export.h"

namespace Corvel {

class CFilePort;

enum CorvByteOrdering : std::uint32_t {
    kCorvByteOrderBigEndian = 0,
    kCorvByteOrderLittleEndian = 1,
};

// The least a write stream gathers before it writes through, whatever buffer size it is
// given; a process killed mid-stream loses at most this much (or the larger requested
// size) of what it appended.
inline constexpr std::uint32_t kWriteStreamMinimumBufferSize = 256 * 1024;
// Appended bytes wait no longer than this for a write-through while appends go on.
inline constexpr std::uint32_t kWriteStreamMaxHoldMilliseconds = 500;

// One thread at a time. The first failure of a write, seek or flush is kept: that call
// and every later one return it, so no lost byte goes unnoticed. After Close every
// operation, Close included, is refused: with the kept failure, or else kVResultIOError.
//
// Appends are coalesced: bytes reach the file when the buffer is full, on the first
// append kWriteStreamMaxHoldMilliseconds or more after the last write-through, on
// SetPos, on Flush and when the stream is destroyed.
// A failure of the file therefore shows at the latest on the call that writes through,
// and always on Flush; a process killed in between loses at most what is buffered.
class ORXFOUNDATION_API CWriteStream {
public:
    // in: the open port (taken over when ownsPort), byte order of PutShort/PutInt and
    // of WriteBufferToStream's elements, buffer size in bytes (a lower bound), options (0).
    CWriteStream(CFilePort* port, CorvByteOrdering byteOrder, std::uint32_t bufferSize,
                 std::uint32_t options, bool ownsPort);
    // Flushes what is buffered, then closes and frees an owned port.
    ~CWriteStream();
    CWriteStream(const CWriteStream&) = delete;
    CWriteStream& operator=(const CWriteStream&) = delete;

    // Appends count zero bytes.
    VResult PutZeroPadding(std::uint32_t count);
    // Appends count bytes as they are.
    VResult Write(std::uint32_t count, const void* data);
    // Appends a number in the stream's byte order.
    VResult PutInt(std::uint32_t value);
    VResult PutShort(std::uint16_t value);
    // Appends count elements of elementSize bytes, each in the stream's byte order.
    VResult WriteElements(const void* data, std::uint32_t elementSize, std::uint32_t count);

    // out: *position. Past 2^32 - 1 the 32-bit form fails with kVResultBadValue.
    VResult GetPos(std::uint32_t* position) const;
    VResult GetPos64(std::uint64_t* position) const;
    // Moves the write position; writes then overwrite in place and never shorten the file.
    // A position past the end (the furthest byte appended) is refused with
    // kVResultBadValue and changes nothing, the stream included: a file is never left
    // shorter than the position says, nor grown by bytes nobody appended.
    VResult SetPos(std::uint64_t position);
    // mode 1: hands every buffered byte to the file.
    VResult Flush(std::uint32_t mode);
    // Flushes, then closes an owned port. Returns the first failure, the close(2) of the
    // file included, which a file system may only report there; the destructor, which
    // closes a stream not closed before, has no way to.
    VResult Close();
    // The kept failure, or kVResultOK.
    VResult Status() const noexcept { return failure; }

private:
    VResult FlushBuffer();
    VResult FlushIfHeldTooLong();
    // Records a write-through; a failed one becomes the stream's failure.
    VResult WroteThrough(VResult portResult);
    // Bytes that still fit before the buffer ends on a page boundary of the file.
    std::uint32_t Room() const noexcept;
    // Where the buffered bytes start: each sits at its offset within its page of the file.
    std::uint8_t* Gathered() const noexcept;
    // The kept failure, else kVResultIOError once closed, else kVResultOK.
    VResult Refusal() const noexcept;
    VResult Fail(VResult code);
    bool NeedsByteSwap() const noexcept;
    VResult AppendRaw(const std::uint8_t* data, std::uint64_t size);
    VResult AppendReversed(const std::uint8_t* data, std::uint32_t elementSize,
                           std::uint32_t count);

    CFilePort* port;
    bool ownsPort;
    CorvByteOrdering byteOrder;
    struct PageAlignedDelete {
        void operator()(std::uint8_t* memory) const noexcept;
    };
    std::unique_ptr<std::uint8_t, PageAlignedDelete> buffer;  // page-aligned
    std::uint32_t bufferSize;
    std::uint32_t buffered = 0;
    std::int64_t lastWriteThrough;  // monotonic nanoseconds
    std::uint64_t position = 0;     // logical write position
    std::uint64_t reached = 0;      // furthest position before the last SetPos
    VResult failure = 0;
    bool closed = false;
};

// Appends elementCount elements of elementSize bytes to the stream. A little-endian
// stream on a little-endian machine copies the block whole; a block larger than the
// stream's buffer goes straight to the file.
ORXFOUNDATION_API VResult WriteBufferToStream(const void* data, std::uint32_t elementSize,
                                              std::uint32_t elementCount, CWriteStream* stream);

}  // namespace Corvel
