// A regular file read through a window of memory mapped from it: the bytes are handed
// on as the page cache holds them, without a copy into a buffer of the reader's own,
// and only the window's pages count against the process's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace PcmHost {

class MappedInput {
public:
    // descriptor: an open regular file of size bytes, not owned. Maps nothing yet.
    MappedInput(int descriptor, std::uint64_t size);
    ~MappedInput();
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;

    // The bytes at [offset, offset + length), clamped to the file's size; valid until
    // the next call. Empty past the end. Throws SourceError when the file cannot be
    // mapped.
    std::span<const std::uint8_t> View(std::uint64_t offset, std::size_t length);
    // Whether a first window can be mapped: some regular files (of /proc, some network
    // file systems) cannot, and are read instead.
    bool CanMap();

private:
    void Unmap();
    void Map(std::uint64_t offset, std::size_t length);

    int descriptor;
    std::uint64_t size;
    std::uint8_t* window = nullptr;
    std::uint64_t windowStart = 0;
    std::size_t windowLength = 0;
};

}  // namespace PcmHost
