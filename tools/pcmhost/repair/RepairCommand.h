// pcmhost repair: writes the header of a file left by a session that never ended.
// It registers its options on the command line and runs with what was parsed; the
// result is the process's exit status.
#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace PcmHost {

struct RepairOptions {
    std::string file;
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    std::uint32_t channels = 0;
    bool force = false;
};
CLI::App* AddRepairCommand(CLI::App& app, RepairOptions& options);
int RunRepair(const RepairOptions& options);

}  // namespace PcmHost
