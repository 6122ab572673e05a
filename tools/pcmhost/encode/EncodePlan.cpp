#include "encode/EncodePlan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/PluginSession.h"
#include "encode/EncodeCommand.h"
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

std::optional<std::string> ResolveOutput(const EncodeOptions& options, bool tone) {
    if (!options.output.empty()) return options.output;
    if (tone) return std::string(kToneOutput);
    if (options.input == "-") {
        PrintError("reading standard input needs an output name: -o FILE");
        return std::nullopt;
    }
    return std::filesystem::path(options.input).replace_extension(".wav").string();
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
    plan.raw = !plan.tone && (options.raw || options.input == "-" || HasRawExtension(options.input));
    if (plan.tone && options.raw) {
        PrintError("--raw needs an INPUT (- for standard input)");
        return std::nullopt;
    }
    // Raw input and the tone take their layout from --rate, --bits and --channels, so
    // for them only --fit converts; a decoded file brings its own, and the options
    // ask for it to be converted.
    if (!plan.tone && !plan.raw) plan.requested = RequestedConversion(options);
    plan.fit = options.fit;
    plan.dither = !options.noDither;
    std::optional<std::string> output = ResolveOutput(options, plan.tone);
    if (!output) return std::nullopt;
    plan.output = std::move(*output);
    return plan;
}

std::unique_ptr<AudioSource> OpenSource(const EncodeOptions& options, const EncodePlan& plan) {
    const PcmFormat rawFormat{options.rate, options.bits, options.channels};
    std::unique_ptr<AudioSource> source;
    try {
        if (plan.tone) {
            source = MakeToneSource(rawFormat, kToneSeconds, kToneFrequency);
        } else if (plan.raw) {
            source = OpenRawSource(options.input, rawFormat);
        } else {
            source = OpenDecodedSource(options.input);
        }
    } catch (const SourceError& error) {
        PrintError(error.what());
        return nullptr;
    }
    if (const auto total = source->TotalBytes(); total && *total > kMaxDataBytes) {
        PrintError(source->Name() + " holds " + std::to_string(*total) +
                   " bytes of audio, more than a WAV header can describe");
        return nullptr;
    }
    return source;
}

}  // namespace PcmHost
