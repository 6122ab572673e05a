// pcmhost info with several files, standard input, or --check: --check tells for each
// file whether it is sound (a RIFF/WAVE header that agrees with the file's chunks and
// length, and every frame the file promises decoded), and with --format whether the
// codec takes its audio as it is, at that target format, and what the format allows.
// One line per file or one JSON object; the exit status is 0 only when every file is
// sound (and fits), as `flac -t` answers for its files.
#pragma once

#include <string>
#include <vector>

#include "core/TargetFormatOption.h"

namespace PcmHost {

struct FileCheckOptions {
    std::vector<std::string> files;             // "-" is standard input
    const TargetFormatEntry* format = nullptr;  // null: no fit is asked for
    std::string plugin;
    bool check = false;  // false: describe each file, as for one
    bool json = false;
};

int RunFileCommand(const FileCheckOptions& options);

// "" when the file at path is sound as --check finds it, else the problem, as its
// line names it: what encode --skip-existing asks of an output before it skips it.
std::string SoundnessProblem(const std::string& path);

}  // namespace PcmHost
