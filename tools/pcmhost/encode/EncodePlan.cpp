#include "encode/EncodePlan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/PluginSession.h"
#include "core/ProcessSetup.h"
#include "core/Translation.h"
#include "encode/EncodeCommand.h"
#include "encode/Interrupt.h"
#include "encode/OutputFile.h"

namespace PcmHost {

namespace {

constexpr double kToneSeconds = 2.0;
constexpr double kToneFrequency = 440.0;
constexpr const char* kToneOutput = "demo.wav";

bool HasRawExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".raw" || extension == ".pcm";
}

// A name ending in a slash, or naming a folder, means the input's file name inside
// that folder, as cp does.
bool NamesFolder(const std::string& output) {
    struct stat status {};
    return (!output.empty() && output.back() == '/') ||
           (stat(output.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
}

// A name of a standard descriptor that was closed at start leads to the /dev/null
// that holds its number now.
void PrintClosedDescriptor(const std::string& name, int descriptor) {
    PrintError(
        TrFormat("{1} names standard descriptor {2}, which was closed when pcmhost "
                 "started; nothing written there would reach anyone",
                 {name, std::to_string(descriptor)}));
}

// -o, or OUTPUT, or the default; "-" is standard output.
std::optional<std::string> ResolveOutput(const EncodeOptions& options, bool tone) {
    const std::string output = !options.output.empty() ? options.output : options.outputArgument;
    if (output.empty()) {
        if (tone) return std::string(kToneOutput);
        if (options.input == "-") {
            PrintError(
                Tr("reading standard input needs an output name: -o FILE (- for standard "
                   "output)"));
            return std::nullopt;
        }
        return std::filesystem::path(options.input).replace_extension(".wav").string();
    }
    // A name for standard output closed at start (/dev/stdout) is refused as "-" is.
    const int closed = output == "-" ? (WasClosedAtStart(STDOUT_FILENO) ? STDOUT_FILENO : -1)
                                     : ClosedStandardDescriptorNamed(output);
    if (closed == STDOUT_FILENO) {
        PrintError(
            Tr("standard output is closed; open it on a file or a pipe to receive the "
               "WAV file"));
        return std::nullopt;
    }
    if (closed >= 0) {
        PrintClosedDescriptor(output, closed);
        return std::nullopt;
    }
    if (output == "-") {
        if (isatty(STDOUT_FILENO)) {
            PrintError(Tr("standard output is a terminal; redirect it to receive the WAV file"));
            return std::nullopt;
        }
        return output;
    }
    if (!NamesFolder(output)) return output;
    if (options.input == "-") {
        PrintError(TrFormat(
            "cannot write {1}: {2} (standard input has no name to give the file inside it)",
            {output, ErrnoText(EISDIR)}));
        return std::nullopt;
    }
    const std::filesystem::path inside =
        tone ? std::filesystem::path(kToneOutput)
             : std::filesystem::path(options.input).filename().replace_extension(".wav");
    return (std::filesystem::path(output) / inside).string();
}

std::string RawRefusal(const std::string& name, const std::string& header) {
    return TrFormat(
        "{1} starts with a {2} header; --raw would read the header and the "
        "encoded data as samples. Leave out --raw to decode it",
        {name, header});
}

std::string InputName(const EncodeOptions& options) {
    return options.input == "-" ? Tr("standard input") : options.input;
}

RequestedFormat RequestedConversion(const EncodeOptions& options) {
    RequestedFormat requested;
    if (options.rateGiven) requested.rate = options.rate;
    if (options.bitsGiven) requested.bits = options.bits;
    if (options.channelsGiven) requested.channels = options.channels;
    return requested;
}

}  // namespace

std::optional<EncodePlan> ResolveEncodePlan(const EncodeOptions& options) {
    EncodePlan plan;
    plan.tone = options.input.empty();
    if (plan.tone && options.raw) {
        PrintError(Tr("--raw needs an INPUT (- for standard input)"));
        return std::nullopt;
    }
    // Input is read for what it is: a .raw or .pcm name that starts with a header is
    // decoded, and --raw is refused for a header libsndfile knows. Standard input is
    // looked at when it is opened.
    const bool fromFile = !plan.tone && options.input != "-";
    const std::string header = fromFile ? RecognisedHeader(options.input) : std::string();
    if (options.raw && !header.empty()) {
        PrintError(RawRefusal(options.input, header));
        return std::nullopt;
    }
    plan.raw = options.raw || (fromFile && HasRawExtension(options.input) && header.empty());
    // Raw input and the tone take their layout from --rate, --bits and --channels, so
    // for them only --fit converts; a decoded file brings its own, and the options
    // ask for it to be converted. Standard input without a header is raw, and the
    // options then describe it exactly.
    if (!plan.tone && !plan.raw) plan.requested = RequestedConversion(options);
    plan.fit = options.fit;
    plan.dither = !options.noDither;
    std::optional<std::string> output = ResolveOutput(options, plan.tone);
    if (!output) return std::nullopt;
    // The log, too, would be written into that /dev/null.
    if (const int closed =
            options.logPath.empty() ? -1 : ClosedStandardDescriptorNamed(options.logPath);
        closed >= 0) {
        PrintClosedDescriptor(options.logPath, closed);
        return std::nullopt;
    }
    plan.output = std::move(*output);
    return plan;
}

std::unique_ptr<AudioSource> OpenSource(const EncodeOptions& options, const EncodePlan& plan,
                                        int* failureStatus) {
    *failureStatus = kExitFailure;
    const PcmFormat rawFormat{options.rate, options.bits, options.channels};
    std::unique_ptr<AudioSource> source;
    try {
        if (plan.tone) {
            source = MakeToneSource(rawFormat, kToneSeconds, kToneFrequency);
        } else if (options.input == "-") {
            std::string header;
            source = OpenStandardInput(rawFormat, options.raw, &header);
            if (!source) {
                PrintError(RawRefusal(Tr("standard input"), header));
                return nullptr;
            }
        } else if (plan.raw) {
            source = OpenRawSource(options.input, rawFormat, plan.mapInput);
        } else {
            source = OpenDecodedSource(options.input);
        }
    } catch (const SourceError& error) {
        // Whatever the opening made of a cut header, the cause is the signal.
        if (const int signalNumber = SettledInterruptSignal(); signalNumber != 0) {
            PrintError(
                TrFormat("interrupted ({1}) before {2} brought any audio; nothing was written",
                         {strsignal(signalNumber), InputName(options)}));
            *failureStatus = 128 + signalNumber;
        } else {
            PrintError(error.what());
        }
        return nullptr;
    }
    if (const auto total = source->TotalBytes(); total && *total > kMaxDataBytes) {
        PrintError(TrFormat("{1} holds {2} bytes of audio, more than a WAV header can describe",
                            {source->Name(), std::to_string(*total)}));
        return nullptr;
    }
    return source;
}

}  // namespace PcmHost
