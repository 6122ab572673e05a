#include "core/TemporaryFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "encode/Interrupt.h"

namespace PcmHost {

namespace {

// What the spool holds in memory before it moves to a file.
constexpr std::size_t kMemoryBytes = std::size_t{8} << 20;

}  // namespace

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

SpoolError::SpoolError(Step failedStep, int errorNumber, std::string temporaryFolder)
    : std::runtime_error("cannot spool standard input"),
      step(failedStep),
      error(errorNumber),
      folder(std::move(temporaryFolder)) {}

InputSpool::InputSpool(std::string taken, std::optional<std::uint64_t> maxBytes, int source)
    : maxBytes(maxBytes), memory(std::move(taken)) {
    std::vector<char> buffer(1 << 16);
    try {
        while (AwaitInput(source)) {
            const ssize_t got = read(source, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw SpoolError(SpoolError::Step::Read, errno, TemporaryFolder());
            if (got == 0) {
                // The end of a pipe whose writer the signal's own Ctrl-C ended.
                endedBySignal = SettledInterruptSignal() != 0;
                return;
            }
            Append(buffer.data(), static_cast<std::size_t>(got));
        }
    } catch (...) {
        // No destructor runs for a constructor that throws: the file would stay open.
        if (descriptor >= 0) close(descriptor);
        throw;
    }
    endedBySignal = true;
}

InputSpool::~InputSpool() {
    if (descriptor >= 0) close(descriptor);
}

int InputSpool::File() {
    if (descriptor < 0) MoveToFile();
    lseek(descriptor, 0, SEEK_SET);
    return descriptor;
}

void InputSpool::Append(const char* data, std::size_t size) {
    spooled += size;
    if (maxBytes && spooled > *maxBytes)
        throw SpoolError(SpoolError::Step::TooLarge, 0, TemporaryFolder());
    if (descriptor < 0 && memory.size() + size <= kMemoryBytes) {
        memory.append(data, size);
        return;
    }
    if (descriptor < 0) MoveToFile();
    WriteAll(data, size);
}

void InputSpool::MoveToFile() {
    const std::string folder = TemporaryFolder();
    descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        // A file system without O_TMPFILE: a named file, unlinked at once.
        std::string pattern = folder + "/pcmhost-spool-XXXXXX";
        descriptor = mkostemp(pattern.data(), O_CLOEXEC);
        if (descriptor < 0) throw SpoolError(SpoolError::Step::Create, errno, folder);
        unlink(pattern.c_str());
    }
    WriteAll(memory.data(), memory.size());
    std::string().swap(memory);
}

void InputSpool::WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(descriptor, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw SpoolError(SpoolError::Step::Write, errno, TemporaryFolder());
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace PcmHost
