#include "core/WaveFileCheck.h"

#include "core/Translation.h"
#include "core/WaveReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace PcmHost {

std::string CheckWrittenWave(const std::string& path, const ExpectedWave& expected,
                             WaveFileFacts* facts) {
    // Non-blocking, so that a FIFO without a writer cannot stall the check.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return TrFormat("cannot read it back: {1}", {std::strerror(errno)});
    struct stat status {};
    const bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    std::uint8_t header[Corvel::kWaveHeaderSize] = {};
    const ssize_t got = pread(descriptor, header, sizeof header, 0);
    const int readError = errno;
    close(descriptor);
    if (got < 0 && readError == ESPIPE) {
        return Tr("it is not a file that can be read back");
    }
    if (got != static_cast<ssize_t>(sizeof header)) {
        return got < 0 ? TrFormat("cannot read its header back: {1}", {std::strerror(readError)})
                       : TrFormat("its header could not be read back ({1} of 44 bytes)",
                                  {std::to_string(got)});
    }

    const std::optional<Corvel::WaveHeaderFields> fields = ReadCodecHeader(header);
    if (!fields) return Tr("it does not start with a RIFF/WAVE header");
    const std::uint64_t expectedFile = Corvel::kWaveHeaderSize + expected.dataBytes;
    const WaveFileFacts found{*fields,
                              regular ? static_cast<std::uint64_t>(status.st_size) : expectedFile};
    if (facts) *facts = found;

    if (regular && found.fileBytes != expectedFile) {
        return TrFormat("it holds {1} bytes, not {2}",
                        {std::to_string(found.fileBytes), std::to_string(expectedFile)});
    }
    if (found.dataSize != expected.dataBytes || found.riffSize != expectedFile - 8) {
        return TrFormat("its header describes {1} data bytes, not {2}",
                        {std::to_string(found.dataSize), std::to_string(expected.dataBytes)});
    }
    if (found.formatTag != 1 || found.channels != expected.channels ||
        found.sampleRate != expected.sampleRate || found.bitsPerSample != expected.bitsPerSample) {
        return TrFormat("its header describes {1} ch, {2} Hz, {3}-bit audio, not what was encoded",
                        {std::to_string(found.channels), std::to_string(found.sampleRate),
                         std::to_string(found.bitsPerSample)});
    }
    return {};
}

std::string DescribeWave(const WaveFileFacts& facts) {
    const std::uint64_t frameBytes = std::uint64_t{facts.channels} * (facts.bitsPerSample / 8);
    const double seconds =
        frameBytes == 0 || facts.sampleRate == 0
            ? 0.0
            : static_cast<double>(facts.dataSize / frameBytes) / facts.sampleRate;
    return TrPlural(
        "{1}, {2} ch, {3} Hz, {4}-bit PCM, {5} bytes",
        "{1}, {2} ch, {3} Hz, {4}-bit PCM, {5} bytes", facts.channels,
        {FormatDuration(seconds), std::to_string(facts.channels), std::to_string(facts.sampleRate),
         std::to_string(facts.bitsPerSample), std::to_string(facts.fileBytes)});
}

}  // namespace PcmHost
