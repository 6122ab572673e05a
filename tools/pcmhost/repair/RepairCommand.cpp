// pcmhost repair: gives a file whose session never finished (the codec reserves the
// header as 44 zero bytes and writes it last) the header that its length calls for.
// The samples on disk stay as they are; only the first 44 bytes are written.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "codec/WaveHeader.h"
#include "core/PluginSession.h"
#include "core/SampleRateOption.h"
#include "core/WaveFileCheck.h"
#include "orxfoundation/FilePort.h"
#include "orxfoundation/StringUtils.h"
#include "orxfoundation/WriteStream.h"
#include "repair/RepairCommand.h"

namespace PcmHost {

namespace {

using Corvel::kWaveHeaderSize;

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor(descriptor) {}
    ~Descriptor() {
        if (descriptor >= 0) close(descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return descriptor; }
    // Closes now, so that a failing close is seen.
    bool Close() {
        const int closing = descriptor;
        descriptor = -1;
        return close(closing) == 0;
    }

private:
    int descriptor;
};

// The header as the shared writer produces it. The foundation's file port only creates
// or truncates files, so the writer writes into an anonymous in-memory file and the
// bytes are then placed over the start of the damaged file, which keeps its samples.
std::optional<std::string> RenderHeader(const Corvel::WaveHeaderFields& fields,
                                        std::uint8_t (&header)[kWaveHeaderSize]) {
    Descriptor memory(memfd_create("pcmhost-wave-header", MFD_CLOEXEC));
    if (memory.Get() < 0) return std::string("cannot create a scratch file: ") + std::strerror(errno);
    Corvel::UTF16String path;
    Corvel::StringUtils::UTF8ToUTF16("/proc/self/fd/" + std::to_string(memory.Get()), &path);
    {
        Corvel::CFilePort port(Corvel::kFilePortAccessWrite, 0);
        if (port.Open(path.c_str()) != Corvel::kVResultOK) {
            return std::string("cannot open the scratch file: ") + std::strerror(port.LastError());
        }
        Corvel::CWriteStream stream(&port, Corvel::kCorvByteOrderLittleEndian, 4096, 0, false);
        Corvel::VResult result = Corvel::WriteWaveHeader(stream, fields);
        if (result == Corvel::kVResultOK) result = stream.Flush(1);
        if (result != Corvel::kVResultOK) {
            return "the header writer failed (" + HexCode(result) + ")";
        }
    }
    if (pread(memory.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return std::string("the header writer did not produce 44 bytes");
    }
    return std::nullopt;
}

}  // namespace

CLI::App* AddRepairCommand(CLI::App& app, RepairOptions& options) {
    CLI::App* repair = app.add_subcommand(
        "repair", "Write the missing header of a WAV file left by an interrupted session");
    repair->add_option("FILE", options.file, "The file whose first 44 bytes are still zero")
        ->required();
    repair->add_option("--rate", options.rate, "Sample rate of the session in Hz")
        ->required()
        ->check(SampleRateOption(std::numeric_limits<std::uint32_t>::max()));
    repair->add_option("--bits", options.bits, "Bits per sample of the session")
        ->required()
        ->check(CLI::IsMember({8, 16, 24, 32}));
    repair->add_option("--channels", options.channels, "Channels of the session")
        ->required()
        ->check(CLI::IsMember({1, 2}));
    repair->add_flag("--force", options.force,
                     "Overwrite a header that is not all zero (the samples stay as they are)");
    return repair;
}

int RunRepair(const RepairOptions& options) {
    const std::string& path = options.file;
    Descriptor file(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (file.Get() < 0) {
        PrintError("cannot open " + path + ": " + std::strerror(errno));
        return kExitFailure;
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        PrintError(path + " is not a regular file");
        return kExitFailure;
    }
    const auto length = static_cast<std::uint64_t>(status.st_size);
    if (length < kWaveHeaderSize) {
        PrintError(path + " holds " + std::to_string(length) +
                   " bytes, less than the 44 of a header; it is not a file the codec left");
        return kExitFailure;
    }
    if (length > Corvel::kWaveMaxPosition) {
        PrintError(path + " is longer than a WAV header can describe (4 GiB)");
        return kExitFailure;
    }
    std::uint8_t current[kWaveHeaderSize] = {};
    if (pread(file.Get(), current, sizeof current, 0) != static_cast<ssize_t>(sizeof current)) {
        PrintError("cannot read the start of " + path + ": " + std::strerror(errno));
        return kExitFailure;
    }
    const bool blank = std::all_of(std::begin(current), std::end(current),
                                   [](std::uint8_t byte) { return byte == 0; });
    if (!blank && !options.force) {
        PrintError("the first 44 bytes of " + path +
                   " are not all zero, so it already has a header; --force overwrites it");
        return kExitFailure;
    }

    const Corvel::WaveHeaderFields fields = Corvel::ComputeWaveHeader(
        options.channels, options.rate, options.bits, static_cast<std::uint32_t>(length));
    std::uint8_t header[kWaveHeaderSize] = {};
    if (const auto problem = RenderHeader(fields, header)) {
        PrintError(*problem);
        return kExitFailure;
    }
    if (pwrite(file.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        fsync(file.Get()) != 0 || !file.Close()) {
        PrintError("cannot write the header of " + path + ": " + std::strerror(errno));
        return kExitFailure;
    }

    const std::uint64_t dataBytes = length - kWaveHeaderSize;
    const std::uint32_t frameBytes = options.bits / 8 * options.channels;
    if (dataBytes % frameBytes != 0) {
        std::fprintf(stderr,
                     "pcmhost: warning: the last %llu bytes of %s do not make a whole frame; "
                     "they stay in the file\n",
                     static_cast<unsigned long long>(dataBytes % frameBytes), path.c_str());
    }
    WaveFileFacts facts;
    const std::string problem = CheckWrittenWave(
        path, ExpectedWave{options.channels, options.rate, options.bits, dataBytes}, &facts);
    if (!problem.empty()) {
        PrintError("the repaired " + path + " does not read back: " + problem);
        return kExitFailure;
    }
    std::printf("Repaired %s: %s\n", path.c_str(), DescribeWave(facts).c_str());
    return kExitSuccess;
}

}  // namespace PcmHost
