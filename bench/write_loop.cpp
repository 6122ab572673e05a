// The plain copy that the buffer-size sweep measures everything against besides cat:
// read(2) a chunk of the given size, write(2) it, until the input ends. No buffer of
// its own beyond the one chunk, no coalescing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "WriteAll.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "write_loop: %s: %s\n", what, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN OUT CHUNK_BYTES\n", argv[0]);
        return 2;
    }
    const long chunk = std::strtol(argv[3], nullptr, 10);
    if (chunk <= 0) {
        std::fprintf(stderr, "write_loop: CHUNK_BYTES must be positive\n");
        return 2;
    }
    const int input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (input < 0) return Fail(argv[1]);
    const int output = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) return Fail(argv[2]);
    void* memory = nullptr;
    if (posix_memalign(&memory, 4096, static_cast<std::size_t>(chunk)) != 0) return Fail("memory");
    const std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(memory),
                                                             &std::free);
    for (;;) {
        const ssize_t got = ::read(input, buffer.get(), static_cast<std::size_t>(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(argv[1]);
        if (got == 0) break;
        if (!WriteAll(output, buffer.get(), static_cast<std::size_t>(got))) return Fail(argv[2]);
    }
    if (::close(output) != 0) return Fail(argv[2]);
    return 0;
}
