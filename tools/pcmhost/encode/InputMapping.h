// A regular file's bytes handed on from the page cache itself: mapped read-only, made
// resident a little ahead of the reader and dropped behind it, so that the codec
// writes the input's own pages and only a few of them count against the process.
//
// A file cut short under the mapping takes its pages with it. Prepare notices a cut
// before it hands pages on; pages lost after that read as zeros instead of killing the
// process, and LostPages() says so, for the job to fail instead of writing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace PcmHost {

class InputMapping {
public:
    // The descriptor's bytes from start to its end as it is now, or null when it
    // cannot be mapped (not a regular file, nothing there, a file system that does
    // not map, too many mappings at once). The descriptor is not owned.
    static std::unique_ptr<InputMapping> Open(int descriptor, std::uint64_t start);
    ~InputMapping();
    InputMapping(const InputMapping&) = delete;
    InputMapping& operator=(const InputMapping&) = delete;

    // Bytes mapped, from start.
    std::uint64_t Length() const { return length; }
    // Makes [offset, offset + bytes) resident (offset from start, within Length()),
    // and lets go of what lies before offset. False when the file no longer holds
    // them; nothing before offset is needed again.
    bool Prepare(std::uint64_t offset, std::size_t bytes);
    const std::uint8_t* At(std::uint64_t offset) const { return data + offset; }
    // Whether a page handed on was lost to a cut and read as zeros.
    bool LostPages() const;

private:
    InputMapping(std::uint8_t* base, std::size_t mappedBytes, std::size_t lead,
                 std::uint64_t length, int slot);

    std::uint8_t* base;  // the mapping, page-aligned
    std::size_t mappedBytes;
    std::uint8_t* data;  // start, lead bytes into base
    std::uint64_t length;
    int slot;                      // this mapping's entry for the bus-error handler
    std::size_t residentFrom = 0;  // from base, page-aligned: what may be resident
    std::size_t residentTo = 0;
};

}  // namespace PcmHost
