// Headerless PCM handed on as views of whole frames. A regular file's views are its
// own pages, mapped (InputMapping.h): the codec writes them without a copy of ours.
// Anything else (a pipe, a terminal, a file that cannot be mapped, the bytes a file
// gains after it was mapped) is read in large blocks, so that a host asking for a few
// KiB per buffer costs one read(2) per block instead of one per buffer.
//
// A regular file is read to its real end, also past the size it had when it was
// opened (a recording still being written goes on to its last frame); one that ends
// before that size was cut short under the reader, and reading it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "encode/InputMapping.h"

namespace PcmHost {

class ReadAhead {
public:
    // descriptor: open for reading, not owned. pending: bytes already taken from it,
    // which come first. mapInput: a regular file's large views may be its own pages.
    // Reads nothing yet.
    ReadAhead(int descriptor, std::string name, std::uint32_t frameBytes, std::string pending = {},
              bool mapInput = true);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next whole frames, at most capacity bytes (a multiple of the frame size), as
    // a view valid until the next call. Shorter than capacity only at the end of the
    // input or when an interrupt arrives; empty at the end. Throws SourceError.
    std::span<const std::uint8_t> Next(std::size_t capacity);
    // Bytes at the end of the input that did not make a whole frame; known once the
    // end has been reached.
    std::uint64_t DroppedBytes() const {
        return atEnd && end - begin < frameBytes ? end - begin : 0;
    }
    // Why views handed on may no longer hold the input's bytes (the file was cut short
    // under them), or "".
    std::string LossCause() const;

private:
    void MapIfRegular(const std::string& pending);
    std::string CutShortText() const;
    // At the end of the input: fails when a regular file ends before its size at start.
    void CheckEnd() const;
    void LeaveMapping(std::size_t capacity);
    void Reserve(std::size_t capacity);
    void Fill(std::size_t wanted);

    struct FreeDeleter {
        void operator()(std::uint8_t* memory) const;
    };

    int descriptor;
    std::string name;
    std::uint32_t frameBytes;
    std::optional<std::uint64_t> sizeAtStart;  // a regular file's
    std::unique_ptr<InputMapping> mapping;
    std::uint64_t mappingStart = 0;  // the input's offset of the mapping's first byte
    std::uint64_t mappedAt = 0;      // the next byte of the mapping to hand on
    std::unique_ptr<std::uint8_t, FreeDeleter> block;
    std::size_t blockBytes = 0;
    // The bytes read and not yet handed on: block[begin, end).
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t readLimit = 0;  // where the block's whole views end
    bool atEnd = false;
};

}  // namespace PcmHost
