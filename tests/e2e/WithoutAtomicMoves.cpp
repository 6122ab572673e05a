// Preloaded into pcmhost: renameat2(2) fails with EINVAL and link(2) with EPERM, as on
// a file system that has neither RENAME_NOREPLACE nor hard links (FAT, sshfs), so that
// a commit without -f has no way to claim the name atomically.
#include <cerrno>

extern "C" int renameat2(int, const char*, int, const char*, unsigned int) {
    errno = EINVAL;
    return -1;
}

extern "C" int link(const char*, const char*) {
    errno = EPERM;
    return -1;
}
