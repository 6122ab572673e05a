// The subcommands of pcmhost. Each registers its options on the command line and runs
// with what was parsed; the result is the process's exit status.
#pragma once

#include <cstdint>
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

struct EncodeOptions {
    std::string input;  // empty: the built-in test tone
    std::string output;
    bool raw = false;
    std::uint32_t rate = 48000;
    std::uint32_t bits = 16;
    std::uint32_t channels = 2;
    bool rawFormatGiven = false;  // any of --rate, --bits, --channels on the command line
    std::string format = "any";
    std::uint32_t bufferBytes = 1024 * 1024;
    bool exactPath = false;
    std::string logPath;
    bool quiet = false;
    bool verbose = false;
    std::string plugin;
};
CLI::App* AddEncodeCommand(CLI::App& app, EncodeOptions& options);
int RunEncode(const EncodeOptions& options);

struct RepairOptions {
    std::string file;
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    std::uint32_t channels = 0;
    bool force = false;
};
CLI::App* AddRepairCommand(CLI::App& app, RepairOptions& options);
int RunRepair(const RepairOptions& options);

struct ValidateOptions {
    std::string plugin;
    int strictness = 5;
    std::uint32_t seed = 1;
    int repeat = 1;
};
CLI::App* AddValidateCommand(CLI::App& app, ValidateOptions& options);
int RunValidate(const ValidateOptions& options);

}  // namespace PcmHost
