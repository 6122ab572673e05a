// A file opened for writing, owned by whoever holds the port (a write stream takes
// it over).
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/VTypes.h"
#include "orxfoundation/Export.h"

namespace Corvel {

// Access modes of a port.
inline constexpr std::uint32_t kFilePortAccessWrite = 1;

class ORXFOUNDATION_API CFilePort {
public:
    // in: access mode (kFilePortAccessWrite), flags (0). Opens nothing yet.
    CFilePort(std::uint32_t accessMode, std::uint8_t flags);
    // Closes the file if it is open.
    ~CFilePort();
    CFilePort(const CFilePort&) = delete;
    CFilePort& operator=(const CFilePort&) = delete;

    // One thread at a time. in: UTF-16 path. Creates or truncates the file for writing.
    // Malformed UTF-16: kVResultBadValue, nothing opened; an OS failure: kVResultIOError.
    VResult Open(const UTF16Char* path);
    // Closes the file; a failing close(2) gives kVResultIOError.
    VResult Close();
    bool IsOpen() const noexcept { return descriptor >= 0; }

    // Writes all bytes at the file's offset, retrying short writes and EINTR.
    VResult WriteAll(const void* data, std::size_t size);
    // Writes first and then second, as two WriteAll calls would, in one writev(2)
    // when no write function replaces write(2).
    VResult WriteAll(const void* first, std::size_t firstSize, const void* second,
                     std::size_t secondSize);
    // Moves the file's offset; the file is never shortened.
    VResult Seek(std::uint64_t position);
    // The errno of the last failure, 0 when none.
    int LastError() const noexcept { return lastError; }

private:
    std::uint32_t accessMode;
    // Kept as the host passes it; no flag changes how the stand-in opens a file.
    [[maybe_unused]] std::uint8_t flags;
    int descriptor = -1;
    int lastError = 0;
};

}  // namespace Corvel
