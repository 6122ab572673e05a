#include "encode/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/EncodeConsole.h"
#include "core/PluginSession.h"

namespace PcmHost {

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void RemoveIncompleteOutput(const std::string& path, EncodeConsole& console) {
    if (!IsRegularFile(path)) return;
    if (unlink(path.c_str()) == 0) {
        console.Note("pcmhost: removed the incomplete " + path);
    } else {
        PrintError("cannot remove the incomplete " + path + ": " + std::strerror(errno));
    }
}

}  // namespace PcmHost
