#include "orxfoundation/FilePort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "corvel/VResultCodes.h"
#include "orxfoundation/StringUtils.h"
#if defined(ORXFOUNDATION_IO_SEAM)
#include "orxfoundation/FileIOHooks.h"
#endif

namespace Corvel {

namespace {

// Larger requests go in slices. A write(2) of several MiB lets the page cache take its
// largest folios for the file, whose allocation measured up to twice as slow per byte
// as that of the smaller ones a 1 MiB call gets; a call per MiB costs nothing against
// copying that MiB.
constexpr std::size_t kMaxWriteSlice = std::size_t{1} << 20;

// The tests' build of the library lets them replace write(2) and close(2); the
// library that is installed calls them directly and has no such seam.
#if defined(ORXFOUNDATION_IO_SEAM)
ssize_t PortWrite(int descriptor, const void* data, std::size_t size) {
    return FileIOHooks::GetWriteFunction()(descriptor, data, size);
}
int PortClose(int descriptor) { return FileIOHooks::GetCloseFunction()(descriptor); }
bool PortWriteReplaced() { return FileIOHooks::GetWriteFunction() != &::write; }
#else
ssize_t PortWrite(int descriptor, const void* data, std::size_t size) {
    return ::write(descriptor, data, size);
}
int PortClose(int descriptor) { return ::close(descriptor); }
constexpr bool PortWriteReplaced() { return false; }
#endif

}  // namespace

CFilePort::CFilePort(std::uint32_t requestedAccess, std::uint8_t requestedFlags)
    : accessMode(requestedAccess), flags(requestedFlags) {}

CFilePort::~CFilePort() { Close(); }

VResult CFilePort::Open(const UTF16Char* path) {
    if (!path) return kVResultNullPointer;
    if (accessMode != kFilePortAccessWrite) return kVResultNotSupported;
    // One port is one file: reopening would silently drop the file already open.
    if (IsOpen()) return kVResultFailed;

    std::string nativePath;
    if (StringUtils::UTF16ToUTF8(path, &nativePath) != kVResultOK) return kVResultBadValue;

    int opened = -1;
    do {
        opened = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        lastError = errno;
        return kVResultIOError;
    }
    // Only a file that holds bytes is cut to nothing, rather than O_TRUNC on every open:
    // file systems with delayed allocation (ext4) treat any truncation to zero as a
    // replace-by-truncate and write the whole file out at close(2), which stalls the end
    // of a session for a third of a second per GiB. An empty file, such as a host's
    // reserved temporary name, has nothing to cut.
    struct stat status {};
    if (fstat(opened, &status) != 0 || (S_ISREG(status.st_mode) && status.st_size > 0)) {
        int cut = -1;
        do {
            cut = ::ftruncate(opened, 0);
        } while (cut < 0 && errno == EINTR);
        if (cut < 0) {
            lastError = errno;
            ::close(opened);
            return kVResultIOError;
        }
    }
    descriptor = opened;
    lastError = 0;
    return kVResultOK;
}

VResult CFilePort::Close() {
    if (!IsOpen()) return kVResultOK;
    // The descriptor is gone after close(2) whatever it returns; retrying could close
    // a descriptor that another thread has been given meanwhile.
    const int result = PortClose(descriptor);
    descriptor = -1;
    if (result != 0) {
        lastError = errno;
        return kVResultIOError;
    }
    return kVResultOK;
}

VResult CFilePort::WriteAll(const void* data, std::size_t size) {
    if (size == 0) return kVResultOK;
    if (!data) return kVResultNullPointer;
    if (!IsOpen()) {
        lastError = EBADF;
        return kVResultIOError;
    }
    const auto* cursor = static_cast<const std::uint8_t*>(data);
    std::size_t remaining = size;
    while (remaining > 0) {
        const std::size_t slice = remaining < kMaxWriteSlice ? remaining : kMaxWriteSlice;
        const ssize_t written = PortWrite(descriptor, cursor, slice);
        if (written < 0) {
            if (errno == EINTR) continue;
            lastError = errno;
            return kVResultIOError;
        }
        // Nothing moved without an error, or more than was asked: the device cannot be
        // trusted with the rest.
        if (written == 0 || static_cast<std::size_t>(written) > slice) {
            lastError = EIO;
            return kVResultIOError;
        }
        cursor += written;
        remaining -= static_cast<std::size_t>(written);
    }
    return kVResultOK;
}

VResult CFilePort::WriteAll(const void* first, std::size_t firstSize, const void* second,
                            std::size_t secondSize) {
    // A replaced write(2) sees every byte as before, one part after the other.
    if (PortWriteReplaced() || firstSize == 0 || secondSize == 0 || firstSize > kMaxWriteSlice ||
        secondSize > kMaxWriteSlice) {
        const VResult result = WriteAll(first, firstSize);
        return result != kVResultOK ? result : WriteAll(second, secondSize);
    }
    if (!first || !second) return kVResultNullPointer;
    if (!IsOpen()) {
        lastError = EBADF;
        return kVResultIOError;
    }
    iovec parts[2] = {{const_cast<void*>(first), firstSize},
                      {const_cast<void*>(second), secondSize}};
    iovec* part = parts;
    int count = 2;
    while (count > 0) {
        const ssize_t written = ::writev(descriptor, part, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            lastError = errno;
            return kVResultIOError;
        }
        if (written == 0) {
            lastError = EIO;
            return kVResultIOError;
        }
        // A short write: skip what went out and go on with the rest.
        auto moved = static_cast<std::size_t>(written);
        while (count > 0 && moved >= part->iov_len) {
            moved -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<std::uint8_t*>(part->iov_base) + moved;
            part->iov_len -= moved;
        } else if (moved > 0) {
            lastError = EIO;  // more than was asked: the device cannot be trusted
            return kVResultIOError;
        }
    }
    return kVResultOK;
}

VResult CFilePort::Seek(std::uint64_t position) {
    if (!IsOpen()) {
        lastError = EBADF;
        return kVResultIOError;
    }
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return kVResultBadValue;
    }
    if (::lseek(descriptor, static_cast<off_t>(position), SEEK_SET) < 0) {
        lastError = errno;
        return kVResultIOError;
    }
    return kVResultOK;
}

}  // namespace Corvel
