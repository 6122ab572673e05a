// pcmhost encode: turns an audio file, headerless PCM or the built-in tone into a .wav
// through the plug-in.
// It registers its options on the command line and runs with what was parsed; the
// result is the process's exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/TargetFormatOption.h"

namespace CLI {
class App;
}

namespace PcmHost {

struct EncodeOptions {
    std::string input;  // empty: the built-in test tone
    // Every name on the command line. Two without -o or --output-dir are INPUT and
    // OUTPUT; more, or with a folder or --json, the command runs a batch
    // (BatchEncode.h) whose jobs each get one input.
    std::vector<std::string> inputs;
    std::string output;          // -o
    std::string outputArgument;  // the second name of INPUT OUTPUT
    std::string outputDir;       // --output-dir
    std::uint32_t jobs = 0;      // 0: one worker per core, at most one per input
    bool failFast = false;
    bool json = false;
    bool force = false;         // replace an existing output
    bool skipExisting = false;  // leave an output that exists and is sound as it is
    bool dryRun = false;        // decide everything, write nothing
    bool sync = false;          // the result on the disk before the job reports success
    bool raw = false;
    std::uint32_t rate = 48000;
    std::uint32_t bits = 16;
    std::uint32_t channels = 2;
    // Whether --rate, --bits, --channels were on the command line: they describe raw
    // input and the tone, and ask decoded input to be converted.
    bool rateGiven = false;
    bool bitsGiven = false;
    bool channelsGiven = false;
    bool fit = false;       // convert to the target format's nearest offered layout
    bool noDither = false;  // plain rounding when the sample size shrinks
    const TargetFormatEntry* format = &NoRulesTargetFormat();  // --format
    std::uint32_t bufferBytes = 1024 * 1024;
    bool exactPath = false;
    std::string logPath;
    bool quiet = false;
    bool verbose = false;
    std::string plugin;
};
CLI::App* AddEncodeCommand(CLI::App& app, EncodeOptions& options);
int RunEncode(const EncodeOptions& options);

}  // namespace PcmHost
