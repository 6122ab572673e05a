// Preloaded into pcmhost: renameat2(2) fails with EINVAL, as on a file system that
// lacks RENAME_NOREPLACE, so that the commit takes its hard-link way.
#include <cerrno>

extern "C" int renameat2(int, const char*, int, const char*, unsigned int) {
    errno = EINVAL;
    return -1;
}
