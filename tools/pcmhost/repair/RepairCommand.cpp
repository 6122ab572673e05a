// pcmhost repair: gives a file whose session never finished (the codec reserves the
// header as 44 zero bytes and writes it last), or whose end was cut off after it was
// finished, the header that its length calls for. The samples on disk stay as they
// are; only the first 44 bytes are written.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "codec/WaveHeader.h"
#include "core/Descriptor.h"
#include "core/PluginSession.h"
#include "core/SampleRateOption.h"
#include "core/ShownName.h"
#include "core/WaveFileCheck.h"
#include "core/WaveHeaderBytes.h"
#include "core/WaveReader.h"
#include "repair/RepairCommand.h"

namespace PcmHost {

namespace {

using Corvel::kWaveHeaderSize;

struct SessionFormat {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
};

// The format of a header in the codec's own layout whose fields agree with each other,
// as a file that was finished and then lost its end has it; its sizes may say anything.
std::optional<SessionFormat> IntactHeaderFormat(const std::uint8_t (&header)[kWaveHeaderSize]) {
    const std::optional<Corvel::WaveHeaderFields> fields = ReadCodecHeader(header);
    if (!fields || fields->formatTag != 1) return std::nullopt;
    const SessionFormat format{fields->channels, fields->sampleRate, fields->bitsPerSample};
    const Corvel::WaveHeaderFields expected =
        Corvel::ComputeWaveHeader(format.channels, format.rate, format.bits, kWaveHeaderSize);
    const bool consistent = (format.channels == 1 || format.channels == 2) &&
                            (format.bits == 8 || format.bits == 16 || format.bits == 24 ||
                             format.bits == 32) &&
                            format.rate != 0 && fields->bytesPerSecond == expected.bytesPerSecond &&
                            fields->blockAlign == expected.blockAlign;
    if (!consistent) return std::nullopt;
    return format;
}

// The option of each value the command line left out, for a message that asks for them.
std::string MissingOptions(const RepairOptions& options) {
    std::string missing;
    const auto add = [&](std::uint32_t value, const char* name) {
        if (value != 0) return;
        if (!missing.empty()) missing += ", ";
        missing += name;
    };
    add(options.rate, "--rate");
    add(options.bits, "--bits");
    add(options.channels, "--channels");
    return missing;
}

// What the new header describes: the command line's values where given, the intact
// header's for the rest. A value that contradicts an intact header needs --force.
// Returns null after printing why there is none; *usage is set when the command line
// lacks what only it can say.
std::optional<SessionFormat> ChooseSessionFormat(const RepairOptions& options,
                                                 const std::uint8_t (&current)[kWaveHeaderSize],
                                                 bool blank, bool* usage) {
    const std::string& path = options.file;
    const std::optional<SessionFormat> intact = IntactHeaderFormat(current);
    if (!blank && !intact && !options.force) {
        PrintError("the first 44 bytes of " + path +
                   " are not all zero and are no header of the codec's layout; --force "
                   "overwrites them with --rate, --bits and --channels");
        return std::nullopt;
    }
    if (!intact) {
        const std::string missing = MissingOptions(options);
        if (!missing.empty()) {
            PrintError((blank ? "the header of " + path + " is blank, so only the command line "
                                "can say the session's format: give "
                              : "nothing in " + path + " says the session's format: give ") +
                       missing);
            *usage = true;
            return std::nullopt;
        }
        return SessionFormat{options.channels, options.rate, options.bits};
    }
    SessionFormat chosen = *intact;
    std::string contradicted;
    const auto take = [&](std::uint32_t given, std::uint32_t& field, const char* name,
                          const char* unit) {
        if (given == 0 || given == field) return;
        if (!contradicted.empty()) contradicted += ", ";
        contradicted += std::string(name) + " " + std::to_string(given) + " (the header says " +
                        std::to_string(field) + unit + ")";
        field = given;
    };
    take(options.rate, chosen.rate, "--rate", " Hz");
    take(options.bits, chosen.bits, "--bits", " bits");
    take(options.channels, chosen.channels, "--channels", " channels");
    if (!contradicted.empty() && !options.force) {
        PrintError("the header of " + path + " disagrees with " + contradicted +
                   "; --force writes the header with the command line's values");
        return std::nullopt;
    }
    return chosen;
}

}  // namespace

CLI::App* AddRepairCommand(CLI::App& app, RepairOptions& options) {
    CLI::App* repair = app.add_subcommand(
        "repair", "Write the missing header of a WAV file left by an interrupted session");
    repair->add_option("FILE", options.file,
                       "A file whose first 44 bytes are still zero, or whose header is intact "
                       "but describes more (or fewer) bytes than the file holds")
        ->required();
    repair->add_option("--rate", options.rate,
                       "Sample rate of the session in Hz (needed when the header is blank)")
        ->check(SampleRateOption(std::numeric_limits<std::uint32_t>::max()));
    repair->add_option("--bits", options.bits,
                       "Bits per sample of the session (needed when the header is blank)")
        ->check(WholeNumberOption(CLI::IsMember({8, 16, 24, 32})));
    repair->add_option("--channels", options.channels,
                       "Channels of the session (needed when the header is blank)")
        ->check(WholeNumberOption(CLI::IsMember({1, 2})));
    repair->add_flag("--force", options.force,
                     "Overwrite a header that is neither blank nor intact, or write values "
                     "that contradict an intact one (the samples stay as they are)");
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
    bool usage = false;
    const std::optional<SessionFormat> format = ChooseSessionFormat(options, current, blank, &usage);
    if (!format) return usage ? kExitUsage : kExitFailure;

    const Corvel::WaveHeaderFields fields = Corvel::ComputeWaveHeader(
        format->channels, format->rate, format->bits, static_cast<std::uint32_t>(length));
    std::uint8_t header[kWaveHeaderSize] = {};
    if (const auto problem = RenderWaveHeader(fields, header)) {
        PrintError(*problem);
        return kExitFailure;
    }
    if (std::memcmp(header, current, sizeof header) == 0) {
        std::printf("%s needs no repair: its header agrees with its length\n",
                    EscapeControls(path).c_str());
        return kExitSuccess;
    }
    if (pwrite(file.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        fsync(file.Get()) != 0 || !file.Close()) {
        PrintError("cannot write the header of " + path + ": " + std::strerror(errno));
        return kExitFailure;
    }

    const std::uint64_t dataBytes = length - kWaveHeaderSize;
    const std::uint32_t frameBytes = format->bits / 8 * format->channels;
    if (dataBytes % frameBytes != 0) {
        std::fprintf(stderr,
                     "pcmhost: warning: the last %llu bytes of %s do not make a whole frame; "
                     "they stay in the file\n",
                     static_cast<unsigned long long>(dataBytes % frameBytes),
                     EscapeControls(path).c_str());
    }
    WaveFileFacts facts;
    const std::string problem = CheckWrittenWave(
        path, ExpectedWave{format->channels, format->rate, format->bits, dataBytes}, &facts);
    if (!problem.empty()) {
        PrintError("the repaired " + path + " does not read back: " + problem);
        return kExitFailure;
    }
    std::printf("Repaired %s: %s\n", EscapeControls(path).c_str(), DescribeWave(facts).c_str());
    return kExitSuccess;
}

}  // namespace PcmHost
