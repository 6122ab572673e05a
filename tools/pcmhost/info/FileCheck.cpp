#include "info/FileCheck.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/PluginSession.h"
#include "core/ShownName.h"
#include "core/TemporaryFiles.h"
#include "core/Translation.h"
#include "encode/CodecOffers.h"
#include "encode/FormatFit.h"
#include "info/FileInfo.h"
#include "core/ProcessSetup.h"

namespace PcmHost {

namespace {

constexpr const char* kStandardInputName = "-";

// Why standard input, or the FIFO name, could not be spooled into a file, for the user.
std::string SpoolFailureText(const SpoolError& failure, const std::string& name) {
    const bool standardInput = name == kStandardInputName;
    switch (failure.step) {
    case SpoolError::Step::Read:
        return standardInput
                   ? TrFormat("cannot read standard input: {1}", {ErrorText(failure.error)})
                   : TrFormat("cannot read {1}: {2}", {name, ErrorText(failure.error)});
    case SpoolError::Step::Create:
        return TrFormat("cannot make a temporary file in {1}: {2}",
                        {failure.folder, ErrorText(failure.error)});
    default:
        return standardInput ? TrFormat("cannot spool standard input into {1}: {2}",
                                        {failure.folder, ErrorText(failure.error)})
                             : TrFormat("cannot spool {1} into {2}: {3}",
                                        {name, failure.folder, ErrorText(failure.error)});
    }
}

// The spool's file as a name that libsndfile and the header check open.
std::string SpoolPath(InputSpool& spool) { return "/proc/self/fd/" + std::to_string(spool.File()); }

// A FIFO is read once, as standard input on a pipe is: what its writer sends goes into
// the spool; the open waits for a writer, as reading a FIFO does. None when name is no
// FIFO (a device is never opened, and a name that stops being a FIFO before the open is
// left to the usual description); else "" or why it could not be spooled.
std::optional<std::string> SpoolFifo(const std::string& name, std::optional<InputSpool>& spooled,
                                     std::string* path) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) return std::nullopt;
    const int fifo = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fifo < 0) return TrFormat("cannot read {1}: {2}", {name, ErrorText(errno)});
    std::optional<std::string> problem;
    if (fstat(fifo, &status) == 0 && S_ISFIFO(status.st_mode)) {
        try {
            spooled.emplace(std::string(), std::nullopt, fifo);
            *path = SpoolPath(*spooled);
            problem = "";
        } catch (const SpoolError& failure) {
            problem = SpoolFailureText(failure, name);
        }
    }
    close(fifo);
    return problem;
}

// Decodes every frame; the count of frames and the first decoding error. libsndfile
// knows a container's frame count exactly for the uncompressed and lossless formats;
// for the lossy ones it is an estimate, so only a decoding error counts there.
struct Decoded {
    std::uint64_t frames = 0;
    std::string error;
};

Decoded DecodeAll(const std::string& path) {
    Decoded decoded;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        decoded.error = sf_strerror(nullptr);
        return decoded;
    }
    constexpr sf_count_t kFrames = 16384;
    std::vector<int> samples(static_cast<std::size_t>(kFrames) *
                             static_cast<std::size_t>(info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_int(file, samples.data(), kFrames);
        if (got <= 0) break;
        decoded.frames += static_cast<std::uint64_t>(got);
    }
    if (sf_error(file) != SF_ERR_NO_ERROR) decoded.error = sf_strerror(file);
    sf_close(file);
    return decoded;
}

bool FrameCountIsExact(const FileDescription& description) {
    for (const char* name : {"wav", "aiff", "flac", "caf", "w64", "au", "rf64"}) {
        if (description.containerExtension == name) return true;
    }
    return false;
}

struct FileVerdict {
    std::string shownName;
    std::optional<FileDescription> description;
    std::string readError;  // why libsndfile could not describe it
    std::string problem;    // "" when sound
    // False when it could not be read through to be checked (missing, no permission, a
    // folder, or standard input or a FIFO that could not be spooled): problem then says
    // why, and nothing about the file.
    bool checked = true;
    // With a target format: whether the codec takes the audio as it is.
    std::optional<bool> fits;
    std::string layout;  // "44100 Hz, FLAC 24-bit, stereo" as pcmhost reads the file
};

// The layout pcmhost encodes the file in: integer PCM at its own size, other encodings
// (floating point, lossy) at 24 bits, as the encode command reads them.
PcmFormat LayoutOf(const FileDescription& description) {
    const bool ownSize = description.sampleSize && !description.floatingPoint &&
                         *description.sampleSize % 8 == 0 && *description.sampleSize <= 32;
    return PcmFormat{description.sampleRate, ownSize ? *description.sampleSize : 24u,
                     description.channels};
}

FileVerdict Examine(const std::string& name, const std::string& path, bool decode) {
    FileVerdict verdict;
    verdict.shownName = name == kStandardInputName ? Tr("standard input") : name;
    FileDescription description;
    std::string error;
    bool reached = true;
    if (!DescribeFile(path, &description, &error, &reached)) {
        verdict.readError = error;
        // A file that could not be opened is not known to be damaged: it was not checked.
        verdict.checked = reached;
        verdict.problem = reached ? TrFormat("cannot read it: {1}", {error}) : error;
        return verdict;
    }
    description.path = name;
    if (description.header && !description.header->problem.empty()) {
        verdict.problem = description.header->problem;
    } else if (decode) {
        const Decoded decoded = DecodeAll(path);
        if (!decoded.error.empty()) {
            verdict.problem = TrFormat("decoding failed after {1} frames: {2}",
                                       {std::to_string(decoded.frames), decoded.error});
        } else if (FrameCountIsExact(description) && decoded.frames != description.frames) {
            verdict.problem =
                TrFormat("cut short: {1} of the {2} frames it promises decode",
                         {std::to_string(decoded.frames), std::to_string(description.frames)});
        }
    }
    verdict.description = std::move(description);
    return verdict;
}

// Standard input, or with a check a FIFO, into spooled, with *path naming the spool:
// "" or why it could not be spooled. Other names are read where they are.
std::string SpoolInput(const std::string& name, bool check, std::optional<InputSpool>& spooled,
                       std::string* path) {
    if (name != kStandardInputName) {
        return check ? SpoolFifo(name, spooled, path).value_or(std::string()) : std::string();
    }
    try {
        spooled.emplace(std::string());
        *path = SpoolPath(*spooled);
    } catch (const SpoolError& failure) {
        return SpoolFailureText(failure, name);
    }
    return {};
}

// A file the check could not read through: why, and no verdict on the file itself.
FileVerdict NotChecked(const std::string& name, const std::string& why) {
    FileVerdict verdict;
    verdict.shownName = name == kStandardInputName ? Tr("standard input") : name;
    verdict.problem = why;
    verdict.checked = false;
    return verdict;
}

// The codec's verdict on each sound file's layout at the target format.
bool JudgeFits(const FileCheckOptions& options, std::vector<FileVerdict>& verdicts,
               std::string* allows) {
    PluginSession session;
    if (!session.Open(options.plugin.empty() ? DefaultModulePath() : options.plugin)) return false;
    if (!session.ApplyTargetFormat(*options.format)) return false;
    *allows = DescribeOffered(ReadCodecOffers(session));
    for (FileVerdict& verdict : verdicts) {
        if (!verdict.description) continue;
        const PcmFormat layout = LayoutOf(*verdict.description);
        verdict.layout = DescribeSource(layout, verdict.description->samplesName);
        verdict.fits = layout.channels >= 1 && layout.channels <= 2 &&
                       CodecAcceptsLayout(session, *options.format, layout);
    }
    return true;
}

std::string VerdictLine(const FileVerdict& verdict, const FileCheckOptions& options,
                        const std::string& allows) {
    if (!verdict.checked) {
        return TrFormat("{1}: not checked: {2}", {verdict.shownName, verdict.problem});
    }
    if (!verdict.problem.empty()) {
        return TrFormat("{1}: damaged: {2}", {verdict.shownName, verdict.problem});
    }
    if (!verdict.fits) return TrFormat("{1}: sound", {verdict.shownName});
    if (*verdict.fits) {
        return TrFormat("{1}: sound, fits {2}", {verdict.shownName, options.format->name});
    }
    return TrFormat("{1}: sound, does not fit {2}: {3}; {2} allows {4}",
                    {verdict.shownName, options.format->name, verdict.layout, allows});
}

nlohmann::ordered_json CheckJson(const std::vector<FileVerdict>& verdicts,
                                 const FileCheckOptions& options, const std::string& allows) {
    nlohmann::ordered_json json;
    json["kind"] = "check";
    if (options.format != nullptr) {
        json["target_format"] = {{"number", options.format->number},
                                 {"name", options.format->name},
                                 {"alias", options.format->alias},
                                 {"allows", allows}};
    } else {
        json["target_format"] = nullptr;
    }
    std::size_t sound = 0, fitting = 0;
    json["results"] = nlohmann::ordered_json::array();
    for (const FileVerdict& verdict : verdicts) {
        nlohmann::ordered_json entry;
        entry["path"] = verdict.description ? verdict.description->path : verdict.shownName;
        entry["path_hex"] = NameHexJson(entry["path"].get<std::string>());
        entry["sound"] = verdict.problem.empty();
        entry["checked"] = verdict.checked;
        entry["problem"] = verdict.problem.empty() ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json(verdict.problem);
        entry["fits"] =
            verdict.fits ? nlohmann::ordered_json(*verdict.fits) : nlohmann::ordered_json(nullptr);
        entry["file"] = verdict.description ? FileDescriptionJson(*verdict.description)
                                            : nlohmann::ordered_json(nullptr);
        sound += verdict.problem.empty();
        fitting += verdict.fits.value_or(false);
        json["results"].push_back(std::move(entry));
    }
    json["files"] = verdicts.size();
    json["sound"] = sound;
    json["fit"] = options.format != nullptr ? nlohmann::ordered_json(fitting)
                                            : nlohmann::ordered_json(nullptr);
    return json;
}

}  // namespace

std::string SoundnessProblem(const std::string& path) { return Examine(path, path, true).problem; }

int RunFileCommand(const FileCheckOptions& options) {
    std::vector<FileVerdict> verdicts;
    bool stdinTaken = false;
    for (const std::string& name : options.files) {
        // Standard input (or a FIFO) in a file, since what describes a file reads it more
        // than once and checks its length.
        std::optional<InputSpool> spooled;
        std::string path = name;
        if (name == kStandardInputName) {
            if (stdinTaken) {
                PrintError(Tr("standard input (-) can be named only once"));
                return kExitUsage;
            }
            stdinTaken = true;
        }
        // The JSON's texts are English whatever the language: its fields are for machines.
        // A check's spool failure is that file's verdict, in the JSON too; a
        // description's fails the command, as any file that cannot be read does.
        std::optional<EnglishTexts> english;
        if (options.json && options.check) english.emplace();
        const std::string spoolProblem = SpoolInput(name, options.check, spooled, &path);
        if (!spoolProblem.empty() && !options.check) {
            PrintError(spoolProblem);
            return kExitFailure;
        }
        if (options.json && !english) english.emplace();
        verdicts.push_back(spoolProblem.empty() ? Examine(name, path, options.check)
                                                : NotChecked(name, spoolProblem));
    }

    if (!options.check) {
        // Described one after the other, as for a single file; a file that cannot be
        // read fails the command.
        bool all = true;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (std::size_t index = 0; index < verdicts.size(); ++index) {
            const FileVerdict& verdict = verdicts[index];
            if (!verdict.description) {
                PrintError(
                    TrFormat("cannot read {1}: {2}", {verdict.shownName, verdict.readError}));
                all = false;
                continue;
            }
            if (options.json) {
                list.push_back(FileDescriptionJson(*verdict.description));
            } else {
                if (index != 0) std::printf("\n");
                PrintFileDescription(*verdict.description);
            }
        }
        // No JSON at all rather than one that leaves out a file.
        if (options.json && all) {
            std::printf("%s\n",
                        (list.size() == 1 ? list.front() : list)
                            .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                            .c_str());
        }
        return FlushStandardOutput() && all ? kExitSuccess : kExitFailure;
    }

    std::string allows;
    if (options.format != nullptr) {
        std::optional<EnglishTexts> english;
        if (options.json) english.emplace();
        if (!JudgeFits(options, verdicts, &allows)) return kExitFailure;
    }
    bool allGood = true;
    for (const FileVerdict& verdict : verdicts) {
        allGood = allGood && verdict.problem.empty() && verdict.fits.value_or(true);
        if (!options.json) {
            std::printf("%s\n", EscapeControls(VerdictLine(verdict, options, allows)).c_str());
        }
    }
    if (options.json) {
        std::printf("%s\n",
                    CheckJson(verdicts, options, allows)
                        .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                        .c_str());
    }
    if (!FlushStandardOutput()) return kExitFailure;
    return allGood ? kExitSuccess : kExitFailure;
}

}  // namespace PcmHost
