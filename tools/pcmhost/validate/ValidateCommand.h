// pcmhost validate: the conformance check of a module that claims to be this codec.
// It registers its options on the command line and runs with what was parsed; the
// result is the process's exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace PcmHost {

struct ValidateOptions {
    std::string plugin;
    int strictness = 5;
    std::uint32_t seed = 1;
    int repeat = 1;
    bool json = false;
    std::string junitPath;  // empty: no JUnit file
    // Shell wildcards over the checks' names; empty: every check.
    std::vector<std::string> only;
    bool list = false;  // print the checks instead of running them
};
CLI::App* AddValidateCommand(CLI::App& app, ValidateOptions& options);
int RunValidate(const ValidateOptions& options);

}  // namespace PcmHost
