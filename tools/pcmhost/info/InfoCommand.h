// pcmhost info: the codec's identity, capability answers and settings for a target format.
// It registers its options on the command line and runs with what was parsed; the
// result is the process's exit status.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace PcmHost {

struct InfoOptions {
    std::string format = "any";
    std::string plugin;
};
CLI::App* AddInfoCommand(CLI::App& app, InfoOptions& options);
int RunInfo(const InfoOptions& options);

}  // namespace PcmHost
