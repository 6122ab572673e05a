#include "encode/FileAliasing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace PcmHost {

namespace {

struct Named {
    std::string shown;
    std::optional<struct stat> status;  // when the file exists
    std::string spelling;               // absolute and normalised, for names not created yet
};

Named Describe(const std::string& name, bool isOutput) {
    Named named;
    struct stat status {};
    if (name == "-") {
        named.shown = isOutput ? "standard output" : "standard input";
        if (fstat(isOutput ? STDOUT_FILENO : STDIN_FILENO, &status) == 0) named.status = status;
        return named;
    }
    named.shown = name;
    if (stat(name.c_str(), &status) == 0) named.status = status;
    std::error_code ignored;
    named.spelling = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ignored), ignored)
                         .lexically_normal()
                         .string();
    return named;
}

bool SameFile(const Named& a, const Named& b) {
    if (a.status && b.status) {
        return a.status->st_dev == b.status->st_dev && a.status->st_ino == b.status->st_ino;
    }
    return !a.spelling.empty() && a.spelling == b.spelling;
}

}  // namespace

std::string FindAliasedFiles(const JobFiles& files) {
    const bool hasInput = !files.input.empty();
    const bool hasLog = !files.log.empty();
    const Named input = hasInput ? Describe(files.input, false) : Named{};
    const Named output = Describe(files.output, true);
    const Named log = hasLog ? Describe(files.log, false) : Named{};
    // A pipe or a terminal on both ends is two ends, not one file.
    const bool inputIsFile = input.status && (S_ISREG(input.status->st_mode) || !input.spelling.empty());
    if (hasInput && inputIsFile && SameFile(input, output)) {
        return "the output " + output.shown + " is the input itself (" + input.shown +
               "); writing it would destroy the input: choose another output";
    }
    if (hasLog && hasInput && inputIsFile && SameFile(log, input)) {
        return "the log file " + log.shown + " is the input itself (" + input.shown +
               "); writing it would destroy the input: choose another --log";
    }
    if (hasLog && SameFile(log, output)) {
        return "the log file " + log.shown + " is the output itself (" + output.shown +
               "); the log would overwrite the audio: choose another --log";
    }
    return {};
}

}  // namespace PcmHost
