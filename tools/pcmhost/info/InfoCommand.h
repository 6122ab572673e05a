// pcmhost info: the codec's identity, capability answers and settings for a target format,
// or what an audio file holds.
// It registers its options on the command line and runs with what was parsed; the
// result is the process's exit status.
#pragma once

#include <string>

#include "core/TargetFormatOption.h"

namespace CLI {
class App;
}

namespace PcmHost {

struct InfoOptions {
    std::string file;  // empty: describe the codec
    const TargetFormatEntry* format = &NoRulesTargetFormat();  // --format
    std::string plugin;
    bool json = false;
};
CLI::App* AddInfoCommand(CLI::App& app, InfoOptions& options);
int RunInfo(const InfoOptions& options);

}  // namespace PcmHost
