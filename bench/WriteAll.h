// Writes all of a buffer to a descriptor, as a careful program would: again after a
// signal, on after a short write.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

inline bool WriteAll(int descriptor, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
