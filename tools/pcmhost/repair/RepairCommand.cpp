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
#include "core/Translation.h"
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
    const bool consistent =
        (format.channels == 1 || format.channels == 2) &&
        (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32) &&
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
        PrintError(
            TrFormat("the first 44 bytes of {1} are not all zero and are no header of the "
                     "codec's layout; --force overwrites them with --rate, --bits and "
                     "--channels",
                     {path}));
        return std::nullopt;
    }
    if (!intact) {
        const std::string missing = MissingOptions(options);
        if (!missing.empty()) {
            PrintError(blank ? TrFormat("the header of {1} is blank, so only the command line can "
                                        "say the session's format: give {2}",
                                        {path, missing})
                             : TrFormat("nothing in {1} says the session's format: give {2}",
                                        {path, missing}));
            *usage = true;
            return std::nullopt;
        }
        return SessionFormat{options.channels, options.rate, options.bits};
    }
    SessionFormat chosen = *intact;
    std::string contradicted;
    // says: what the header says, with {1} for its value.
    const auto take = [&](std::uint32_t given, std::uint32_t& field, const char* name,
                          const char* says) {
        if (given == 0 || given == field) return;
        if (!contradicted.empty()) contradicted += ", ";
        contradicted +=
            TrFormat("{1} {2} (the header says {3})",
                     {name, std::to_string(given), TrFormat(says, {std::to_string(field)})});
        field = given;
    };
    take(options.rate, chosen.rate, "--rate", Tr("{1} Hz"));
    take(options.bits, chosen.bits, "--bits", Tr("{1} bits"));
    take(options.channels, chosen.channels, "--channels", Tr("{1} channels"));
    if (!contradicted.empty() && !options.force) {
        PrintError(
            TrFormat("the header of {1} disagrees with {2}; --force writes the header with "
                     "the command line's values",
                     {path, contradicted}));
        return std::nullopt;
    }
    return chosen;
}

}  // namespace

CLI::App* AddRepairCommand(CLI::App& app, RepairOptions& options) {
    CLI::App* repair = app.add_subcommand(
        "repair", Tr("Write the missing header of a WAV file left by an interrupted session"));
    repair
        ->add_option("FILE", options.file,
                     Tr("A file whose first 44 bytes are still zero, or whose header is intact "
                        "but describes more (or fewer) bytes than the file holds"))
        ->required();
    repair
        ->add_option("--rate", options.rate,
                     Tr("Sample rate of the session in Hz (needed when the header is blank)"))
        ->check(SampleRateOption(std::numeric_limits<std::int32_t>::max()));
    repair
        ->add_option("--bits", options.bits,
                     Tr("Bits per sample of the session (needed when the header is blank)"))
        ->check(WholeNumberOption(CLI::IsMember({8, 16, 24, 32})));
    repair
        ->add_option("--channels", options.channels,
                     Tr("Channels of the session (needed when the header is blank)"))
        ->check(WholeNumberOption(CLI::IsMember({1, 2})));
    repair->add_flag("--force", options.force,
                     Tr("Overwrite a header that is neither blank nor intact, or write values "
                        "that contradict an intact one (the samples stay as they are)"));
    return repair;
}

int RunRepair(const RepairOptions& options) {
    const std::string& path = options.file;
    Descriptor file(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (file.Get() < 0) {
        PrintError(TrFormat("cannot open {1}: {2}", {path, std::strerror(errno)}));
        return kExitFailure;
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        PrintError(TrFormat("{1} is not a regular file", {path}));
        return kExitFailure;
    }
    const auto length = static_cast<std::uint64_t>(status.st_size);
    if (length < kWaveHeaderSize) {
        PrintError(
            TrFormat("{1} holds {2} bytes, less than the 44 of a header; it is not a file "
                     "the codec left",
                     {path, std::to_string(length)}));
        return kExitFailure;
    }
    if (length > Corvel::kWaveMaxPosition) {
        PrintError(TrFormat("{1} is longer than a WAV header can describe (4 GiB)", {path}));
        return kExitFailure;
    }
    std::uint8_t current[kWaveHeaderSize] = {};
    if (pread(file.Get(), current, sizeof current, 0) != static_cast<ssize_t>(sizeof current)) {
        PrintError(TrFormat("cannot read the start of {1}: {2}", {path, std::strerror(errno)}));
        return kExitFailure;
    }
    const bool blank = std::all_of(std::begin(current), std::end(current),
                                   [](std::uint8_t byte) { return byte == 0; });
    bool usage = false;
    const std::optional<SessionFormat> format =
        ChooseSessionFormat(options, current, blank, &usage);
    if (!format) return usage ? kExitUsage : kExitFailure;
    // Readers take the rate as a signed 32-bit number (the option's bound) and the bytes
    // per second from a 32-bit field.
    const std::uint32_t frameBytes = format->bits / 8 * format->channels;
    if (std::uint64_t{format->rate} * frameBytes > std::numeric_limits<std::uint32_t>::max()) {
        PrintError(
            TrFormat("a WAV header cannot describe {1} Hz with {2} bytes a frame: its "
                     "bytes per second do not fit in 32 bits",
                     {std::to_string(format->rate), std::to_string(frameBytes)}));
        return options.rate != 0 ? kExitUsage : kExitFailure;
    }

    const Corvel::WaveHeaderFields fields = Corvel::ComputeWaveHeader(
        format->channels, format->rate, format->bits, static_cast<std::uint32_t>(length));
    std::uint8_t header[kWaveHeaderSize] = {};
    if (const auto problem = RenderWaveHeader(fields, header)) {
        PrintError(*problem);
        return kExitFailure;
    }
    if (std::memcmp(header, current, sizeof header) == 0) {
        std::printf("%s\n", TrFormat("{1} needs no repair: its header agrees with its length",
                                     {EscapeControls(path)})
                                .c_str());
        return kExitSuccess;
    }
    if (pwrite(file.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        fsync(file.Get()) != 0 || !file.Close()) {
        PrintError(TrFormat("cannot write the header of {1}: {2}", {path, std::strerror(errno)}));
        return kExitFailure;
    }

    const std::uint64_t dataBytes = length - kWaveHeaderSize;
    if (dataBytes % frameBytes != 0) {
        std::fprintf(
            stderr, "pcmhost: %s%s\n", Tr("warning: "),
            TrPlural("the last {1} byte of {2} does not make a whole frame; it stays in the file",
                     "the last {1} bytes of {2} do not make a whole frame; they stay in "
                     "the file",
                     dataBytes % frameBytes,
                     {std::to_string(dataBytes % frameBytes), EscapeControls(path)})
                .c_str());
    }
    WaveFileFacts facts;
    const std::string problem = CheckWrittenWave(
        path, ExpectedWave{format->channels, format->rate, format->bits, dataBytes}, &facts);
    if (!problem.empty()) {
        PrintError(TrFormat("the repaired {1} does not read back: {2}", {path, problem}));
        return kExitFailure;
    }
    std::printf("%s\n",
                TrFormat("Repaired {1}: {2}", {EscapeControls(path), DescribeWave(facts)}).c_str());
    return kExitSuccess;
}

}  // namespace PcmHost
