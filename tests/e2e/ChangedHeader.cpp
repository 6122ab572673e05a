// Preloaded into pcmhost: the first close(2) of a nameless pcmhost temporary file (a
// streamed output's, which the codec closes when it ends the session) first changes the
// header's sample rate, as a codec would whose header differs from the one a host
// expected.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern "C" int close(int descriptor) {
    using CloseFunction = int (*)(int);
    static const auto next = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
    static bool changed = false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[4096];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (!changed && length > 0) {
        target[length] = '\0';
        if (std::strstr(target, "/pcmhost-") != nullptr &&
            std::strstr(target, ".wav (deleted)") != nullptr) {
            changed = true;
            const unsigned char rate[4] = {0x44, 0xAC, 0, 0};  // 44100
            if (pwrite(descriptor, rate, sizeof rate, 24) != static_cast<ssize_t>(sizeof rate)) {
                // The test then sees no difference and fails.
            }
        }
    }
    return next(descriptor);
}
