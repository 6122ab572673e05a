#include "encode/FileAliasing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/Translation.h"

namespace PcmHost {

namespace {

// Links are followed as far as the kernel follows them.
constexpr int kMaxLinkHops = 40;

}  // namespace

bool FollowLinks(std::string path, std::string* target, std::string* error) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *target = path;
            return true;
        }
        std::error_code failure;
        const std::filesystem::path link = std::filesystem::read_symlink(path, failure);
        if (failure) {
            *error = TrFormat("cannot read the link {1}: {2}", {path, failure.message()});
            return false;
        }
        path = link.is_absolute() ? link.string()
                                  : (std::filesystem::path(path).parent_path() / link).string();
    }
    *error = TrFormat("cannot follow {1}: {2}", {path, std::system_category().message(ELOOP)});
    return false;
}

std::string FileKey(const std::string& path) {
    std::string target;
    std::string ignored;
    if (!FollowLinks(path, &target, &ignored)) target = path;
    std::error_code error;
    const std::filesystem::path canonical =
        std::filesystem::weakly_canonical(std::filesystem::absolute(target, error), error);
    return (error ? std::filesystem::path(target) : canonical).lexically_normal().string();
}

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
        named.shown = isOutput ? Tr("standard output") : Tr("standard input");
        if (fstat(isOutput ? STDOUT_FILENO : STDIN_FILENO, &status) == 0) named.status = status;
        return named;
    }
    named.shown = name;
    if (stat(name.c_str(), &status) == 0) named.status = status;
    named.spelling = FileKey(name);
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
    const bool inputIsFile =
        input.status && (S_ISREG(input.status->st_mode) || !input.spelling.empty());
    if (hasInput && inputIsFile && !files.force && SameFile(input, output)) {
        return TrFormat(
            "the output {1} is the input itself ({2}); -f replaces it safely once "
            "the new file is complete, or choose another output",
            {output.shown, input.shown});
    }
    if (hasLog && hasInput && inputIsFile && SameFile(log, input)) {
        return TrFormat(
            "the log file {1} is the input itself ({2}); writing it would destroy the "
            "input: choose another --log",
            {log.shown, input.shown});
    }
    if (hasLog && SameFile(log, output)) {
        return TrFormat(
            "the log file {1} is the output itself ({2}); the log would overwrite the "
            "audio: choose another --log",
            {log.shown, output.shown});
    }
    return {};
}

}  // namespace PcmHost
