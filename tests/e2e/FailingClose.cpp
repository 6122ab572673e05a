// Preloaded into pcmhost: close(2) of a pcmhost temporary file closes it, then fails
// with EIO, as a network file system reports a write-back that never reached the
// server.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" int close(int descriptor) {
    using CloseFunction = int (*)(int);
    static const auto next = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[4096];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    const bool temporary =
        length > 0 && (target[length] = '\0', std::strstr(target, ".pcmhost-") != nullptr);
    const int result = next(descriptor);
    if (result == 0 && temporary) {
        errno = EIO;
        return -1;
    }
    return result;
}
