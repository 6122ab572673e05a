// pcmhost's temporary files: the folder they go to, and standard input kept whole for
// readers that need a file (a decoder that seeks, info's checks, which read it twice).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace PcmHost {

// The folder of temporary files: TMPDIR, or /tmp where it is unset or empty.
std::string TemporaryFolder();

// Why standard input could not be spooled; each command words it for its own case.
class SpoolError : public std::runtime_error {
public:
    enum class Step {
        Read,      // reading standard input failed
        Create,    // no temporary file could be made in folder
        Write,     // the temporary file took no more
        TooLarge,  // the input holds more than the spool's bound
    };
    SpoolError(Step failedStep, int errorNumber, std::string temporaryFolder);

    Step step;
    int error;           // errno, for Read, Create and Write
    std::string folder;  // TemporaryFolder() when it failed
};

// Standard input read to its end and kept whole: in memory up to a bound, past it in a
// nameless file in TemporaryFolder(), so that memory stays flat and nothing is left
// behind however the process ends. A signal that asks the job to stop
// (InterruptSignal) is the end of the input.
class InputSpool {
public:
    // Reads standard input (or source, a FIFO say) to its end, after taken, the bytes
    // already read from it. With maxBytes, more than that after taken fails (TooLarge).
    // Throws SpoolError.
    explicit InputSpool(std::string taken, std::optional<std::uint64_t> maxBytes = std::nullopt,
                        int source = STDIN_FILENO);
    ~InputSpool();
    InputSpool(const InputSpool&) = delete;
    InputSpool& operator=(const InputSpool&) = delete;

    // Whether a signal ended the input before its own end.
    bool EndedBySignal() const { return endedBySignal; }
    // Whether the input is small enough to be held in memory, as Memory().
    bool InMemory() const { return descriptor < 0; }
    const std::string& Memory() const { return memory; }
    // The temporary file holding the input, read from its start, made first from what
    // memory holds where it is not made yet. The spool keeps it open until
    // ReleaseFile. Throws SpoolError.
    int File();
    // Hands the temporary file over to a reader that closes it.
    void ReleaseFile() { descriptor = -1; }

private:
    void Append(const char* data, std::size_t size);
    // Moves what memory holds into a new temporary file.
    void MoveToFile();
    void WriteAll(const char* data, std::size_t size);

    std::optional<std::uint64_t> maxBytes;
    std::string memory;
    int descriptor = -1;
    std::uint64_t spooled = 0;
    bool endedBySignal = false;
};

}  // namespace PcmHost
