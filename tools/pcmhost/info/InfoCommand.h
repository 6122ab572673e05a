// pcmhost info: the codec's identity, capability answers and settings for a target format,
// or what an audio file holds.
// It registers its options on the command line and runs with what was parsed; the
// result is the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace PcmHost {

struct InfoOptions {
    std::vector<std::string> files;  // none: describe the codec; "-" is standard input
    bool check = false;
    bool formatGiven = false;
    std::string format = "any";
    std::string plugin;
    bool json = false;
};
CLI::App* AddInfoCommand(CLI::App& app, InfoOptions& options);
int RunInfo(const InfoOptions& options);

}  // namespace PcmHost
