#include "encode/BatchPlan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <utility>
#include <system_error>

#include "core/PluginSession.h"
#include "core/Translation.h"
#include "encode/FileAliasing.h"

namespace PcmHost {

namespace fs = std::filesystem;

namespace {

constexpr const char* kToneOutput = "demo.wav";

bool IsFolder(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string OutputFolder(const EncodeOptions& options) {
    if (!options.outputDir.empty()) return options.outputDir;
    const std::string& output = options.output;
    if (!output.empty() && (output.back() == '/' || IsFolder(output))) return output;
    return {};
}

namespace {

// The inputs of the jobs: INPUT OUTPUT is one job.
std::vector<std::string> Inputs(const EncodeOptions& options) {
    if (options.inputs.empty()) return {std::string()};  // the tone, as for a lone encode
    if (!options.outputArgument.empty()) return {options.input};
    return options.inputs;
}

bool CheckCommandLine(const EncodeOptions& options, const std::string& folder) {
    const std::size_t count = Inputs(options).size();
    if (options.json && options.output == "-") {
        PrintError(Tr("--json prints on standard output, where -o - would write the file"));
        return false;
    }
    if (count > 1 && folder.empty()) {
        PrintError(
            options.output.empty()
                ? std::string(Tr("several inputs need a folder for their outputs: --output-dir "
                                 "DIR or -o DIR/"))
                : TrFormat("-o {1} names one file, but {2} inputs were given; use "
                           "--output-dir DIR or -o DIR/",
                           {options.output, std::to_string(count)}));
        return false;
    }
    for (const std::string& input : options.inputs) {
        if (input == "-" && count > 1) {
            PrintError(Tr("standard input (-) cannot be one of several inputs"));
            return false;
        }
    }
    // One file cannot take the lines of several jobs at once without mixing them.
    if (count > 1 && !options.logPath.empty()) {
        PrintError(
            Tr("--log takes the log of one encode; with several inputs leave it out (-v "
               "shows each file's log)"));
        return false;
    }
    return true;
}

std::string OutputName(const std::string& input, const std::string& folder,
                       const std::string& output) {
    if (folder.empty()) return output;
    const fs::path name = input.empty() ? fs::path(kToneOutput)
                                        : fs::path(input).filename().replace_extension(".wav");
    return (fs::path(folder) / name).string();
}

std::uint64_t SizeOf(const std::string& input) {
    std::error_code error;
    const std::uintmax_t size = input.empty() || input == "-" ? 0 : fs::file_size(input, error);
    return error ? 0 : size;
}

// Two jobs with one output, or a job that would write over another's input.
bool RefuseCollisions(const std::vector<BatchJob>& jobs) {
    std::map<std::string, const BatchJob*> outputs;
    for (const BatchJob& job : jobs) {
        const auto [found, added] = outputs.emplace(FileKey(job.Output()), &job);
        if (!added) {
            const std::string& first = found->second->Output();
            const std::string where =
                first == job.Output()
                    ? job.Output()
                    : TrFormat("one file, named {1} and {2}", {first, job.Output()});
            PrintError(
                TrFormat("{1} and {2} would both be written to {3}; nothing was written "
                         "(encode one of them separately)",
                         {found->second->Input(), job.Input(), where}));
            return false;
        }
    }
    // An output that already exists is another job's input when both are one inode
    // (links and other spellings included); one that does not exist yet is no input.
    // Looked up by inode, so that a batch of thousands of files costs a stat per name,
    // not one per pair of names.
    std::map<std::pair<dev_t, ino_t>, const BatchJob*> inputs;
    for (const BatchJob& job : jobs) {
        struct stat status {};
        if (job.Input().empty() || job.Input() == "-" || stat(job.Input().c_str(), &status) != 0) {
            continue;
        }
        inputs.emplace(std::pair{status.st_dev, status.st_ino}, &job);
    }
    // Standard output holds the run's own lines (the Wrote lines, the JSON document): a
    // file streamed there would be mixed with them, and they would be lost after it.
    struct stat standardOutput {};
    const bool haveStandardOutput = fstat(STDOUT_FILENO, &standardOutput) == 0;
    for (const BatchJob& other : jobs) {
        struct stat status {};
        if (other.Output().empty() || stat(other.Output().c_str(), &status) != 0) continue;
        if (haveStandardOutput && status.st_dev == standardOutput.st_dev &&
            status.st_ino == standardOutput.st_ino) {
            PrintError(
                TrFormat("{1} would be written to {2}, which is standard output, where "
                         "the run prints its results; nothing was written",
                         {other.Input(), other.Output()}));
            return false;
        }
        const auto found = inputs.find(std::pair{status.st_dev, status.st_ino});
        if (found == inputs.end() || found->second == &other) continue;
        const BatchJob& job = *found->second;
        PrintError(
            TrFormat("{1} would be written to {2}, which is {3}, an input of the same run; "
                     "nothing was written",
                     {other.Input(), other.Output(), job.Input()}));
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<BatchJob>> PlanBatch(const EncodeOptions& options) {
    const std::string folder = OutputFolder(options);
    if (!CheckCommandLine(options, folder)) return std::nullopt;
    const std::vector<std::string> inputs = Inputs(options);
    const std::string& output = options.output.empty() ? options.outputArgument : options.output;
    std::vector<BatchJob> jobs;
    jobs.reserve(inputs.size());
    for (const std::string& input : inputs) {
        BatchJob job;
        job.options = options;
        job.options.inputs.clear();
        job.options.input = input;
        job.options.output = OutputName(input, folder, output);
        job.options.outputArgument.clear();
        job.expectedBytes = SizeOf(input);
        jobs.push_back(std::move(job));
    }
    if (!RefuseCollisions(jobs)) return std::nullopt;
    return jobs;
}

namespace {

void PrintUnusableFolder(const std::string& folder, const std::string& reason) {
    PrintError(TrFormat("cannot use the output folder {1}: {2}", {folder, reason}));
}

// Why no folder can be made at folder, judged by the nearest of it and its parents
// that is there ("" when nothing stands in the way): a file, or a link whose target is
// missing, which no folder can be made in place of.
std::string FolderInTheWay(const fs::path& folder) {
    fs::path present = folder;
    std::error_code error;
    while (!fs::exists(fs::symlink_status(present, error)) && present.has_parent_path() &&
           present.parent_path() != present) {
        present = present.parent_path();
    }
    if (!fs::exists(fs::symlink_status(present, error))) return {};
    if (!fs::exists(present, error)) return std::system_category().message(ENOENT);
    if (!IsFolder(present.string())) return std::system_category().message(ENOTDIR);
    return {};
}

}  // namespace

bool CheckOutputFolder(const std::string& folder) {
    if (folder.empty()) return true;
    if (const std::string reason = FolderInTheWay(folder); !reason.empty()) {
        PrintUnusableFolder(folder, reason);
        return false;
    }
    return true;
}

bool PrepareOutputFolder(const std::string& folder) {
    if (folder.empty()) return true;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !IsFolder(folder)) {
        // A file or a dangling link in the way makes create_directories answer "File exists".
        const std::string reason = FolderInTheWay(folder);
        PrintUnusableFolder(folder, reason.empty() ? error.message() : reason);
        return false;
    }
    return true;
}

}  // namespace PcmHost
