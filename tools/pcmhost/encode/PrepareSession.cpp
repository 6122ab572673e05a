// The steps before the first sample: the codec's log sink, the target format, the
// input description and the output path, then StartEncoding.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/HostText.h"
#include "core/Translation.h"
#include "corvel/IVInputProperties.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "corvel/ObjectModel.h"
#include "encode/EncodeJob.h"
#include "encode/CodecOffers.h"
#include "encode/FileAliasing.h"
#include "encode/Interrupt.h"
#include "encode/InputDeclaration.h"
#include "encode/OutputFile.h"
#include "info/FileCheck.h"
#include "orxfoundation/StringUtils.h"

namespace PcmHost {

using Corvel::VPtr;
using Corvel::VResult;

namespace {

// Whether the codec has rules of its own for the format: it treats every other number
// as it treats "any".
bool HasFormatRules(std::uint32_t number) {
    constexpr std::uint32_t kNoRules = 30;
    const auto& listed = Corvel::Runtime::HostContext::TargetFormats();
    return number != kNoRules &&
           std::any_of(listed.begin(), listed.end(),
                       [number](const auto& entry) { return entry.number == number; });
}

// Whether name ("-": standard output) leads to the file or pipe on descriptor 2
// (/dev/stderr, a link, its own name, 2>&1), which keeps what pcmhost's messages write there: a WAV file streamed into it
// would be mixed with them, and an existing file would get a ".wav" sibling.
// A terminal or /dev/null keeps nothing, so there it is no conflict.
bool IsStandardErrorFile(const std::string& name) {
    struct stat target {};
    struct stat standardError {};
    const int found = name == "-" ? fstat(STDOUT_FILENO, &target) : stat(name.c_str(), &target);
    return found == 0 && fstat(STDERR_FILENO, &standardError) == 0 &&
           target.st_dev == standardError.st_dev && target.st_ino == standardError.st_ino &&
           (S_ISREG(target.st_mode) || S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode));
}

// Why OpenLog would fail on path, as far as can be told without opening it: a folder
// in its place, a file it may not write, no folder to create it in; 0 when none.
int LogOpenError(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return EISDIR;
        return access(path.c_str(), W_OK) == 0 ? 0 : errno;
    }
    if (errno != ENOENT) return errno;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos
                                   ? std::string(".")
                                   : path.substr(0, std::max<std::size_t>(slash, 1));
    return access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace

std::optional<EncodeJob::FittedSource> EncodeJob::PrepareInput() {
    if (!SetLogSink() || !session.ApplyTargetFormat(format)) return std::nullopt;
    std::optional<FittedSource> fitted = FitSource(std::move(opened));
    if (!fitted || !DescribeInput(fitted->audio->Format())) return std::nullopt;
    return fitted;
}

bool EncodeJob::SetLogSink() {
    const std::size_t mark = session.ReportMark();
    const VResult result = session.Codec().SetLogSink(&session.LogSink());
    if (result != Corvel::kVResultOK) {
        session.PrintCallFailure("SetLogSink", result, mark);
        return false;
    }
    return true;
}

bool EncodeJob::DescribeInput(const PcmFormat& audio) {
    std::size_t mark = session.ReportMark();
    VPtr<Corvel::IVInputProperties> input;
    VResult result = session.Codec().GetInputProperties(0, 0, input.Put());
    if (result != Corvel::kVResultOK || !input) {
        session.PrintCallFailure("GetInputProperties", result, mark);
        return false;
    }
    mark = session.ReportMark();
    const DeclarationResult declared = DeclareInput(*input, audio);
    if (declared.result != Corvel::kVResultOK) {
        session.PrintCallFailure(declared.failedOperation, declared.result, mark);
        return false;
    }
    return true;
}

std::optional<std::string> EncodeJob::ResolveDestination() {
    if (IsStandardErrorFile(plan.output)) {
        PrintError(
            TrFormat("{1} is standard error, where pcmhost prints its messages; choose "
                     "another output",
                     {plan.output == "-" ? Tr("standard output") : plan.output}));
        return std::nullopt;
    }
    // A stream (standard output, a FIFO, a device) is written under its own name: a
    // .wav added to it would be a new file beside it.
    if (OutputFile::IsStream(plan.output) || options.exactPath) return plan.output;
    Corvel::UTF16String path;
    if (Corvel::StringUtils::UTF8ToUTF16(plan.output, &path) != Corvel::kVResultOK) {
        PrintError(TrFormat("the output name {1} is not valid UTF-8", {plan.output}));
        return std::nullopt;
    }
    Corvel::IVCodecInfo2& codec = session.Codec();
    const std::size_t mark = session.ReportMark();
    const VResult result = codec.SetOutputPath(path.c_str());
    if (result != Corvel::kVResultOK) {
        session.PrintCallFailure("SetOutputPath", result, mark);
        return std::nullopt;
    }
    // SetOutputPath may have changed the extension: the result is named as the codec
    // answers now.
    std::string destination = ReadText([&codec](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return codec.GetOutputPath(buffer, length);
    });
    if (destination.empty()) {
        PrintError(Tr("the codec reports no output path after it was set"));
        return std::nullopt;
    }
    return destination;
}

EncodeJob::OutputDecision EncodeJob::DecideOnOutput(const std::string& destination) {
    if (!RefuseAliasedFiles(destination)) return OutputDecision::Refuse;
    return DecideOnExistingOutput(destination);
}

bool EncodeJob::RefuseAliasedFiles(const std::string& destination) {
    const std::string aliased =
        FindAliasedFiles(JobFiles{options.input, destination, options.logPath, options.force});
    if (!aliased.empty()) PrintError(aliased);
    return aliased.empty();
}

// Only a regular file can be checked and kept; a stream destination is written as ever.
EncodeJob::OutputDecision EncodeJob::DecideOnExistingOutput(const std::string& destination) {
    struct stat status {};
    if (!options.skipExisting || OutputFile::IsStream(destination) ||
        stat(destination.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return OutputDecision::Write;
    }
    // The input itself is replaced only when asked to (-f), and never skipped.
    struct stat input {};
    if (!options.input.empty() && options.input != "-" &&
        stat(options.input.c_str(), &input) == 0 && input.st_dev == status.st_dev &&
        input.st_ino == status.st_ino) {
        return OutputDecision::Write;
    }
    const std::string problem = SoundnessProblem(destination);
    if (problem.empty()) return OutputDecision::KeepExisting;
    if (options.force) return OutputDecision::Write;
    PrintError(
        TrFormat("{1} exists but is not sound ({2}); --skip-existing encodes such a file "
                 "again only with -f (--force)",
                 {destination, problem}));
    return OutputDecision::Refuse;
}

bool EncodeJob::CheckDryRun(const PcmFormat& audio, const std::string& destination) {
    bool sharesStandardOutput = false;
    const std::string problem = OutputFile::CheckWithoutWriting(
        destination, options.force, plan.outputFolderMade, &sharesStandardOutput);
    if (!problem.empty()) {
        PrintError(problem);
        return false;
    }
    if (const int error = options.logPath.empty() ? 0 : LogOpenError(options.logPath)) {
        PrintError(
            TrFormat("cannot open the log file {1}: {2}", {options.logPath, ErrnoText(error)}));
        return false;
    }
    if (!CodecAcceptsLayout(session, format, audio)) {
        PrintError(TrFormat("the codec would refuse {1} for {2}; {3}",
                            {DescribeFormat(audio), format.name,
                             ExplainRefusal(audio, !HasFormatRules(format.number))}));
        return false;
    }
    return true;
}

std::variant<EncodeJob::LogFile, int> EncodeJob::OpenLog() {
    LogFile log{nullptr, std::fclose};
    if (!options.logPath.empty()) {
        const int descriptor = OpenWaitingForReader(options.logPath, O_CREAT | O_TRUNC, 0666);
        log.reset(descriptor >= 0 ? fdopen(descriptor, "w") : nullptr);
        if (descriptor >= 0 && !log) {
            const int error = errno;  // fdopen's, for the message below
            close(descriptor);
            errno = error;
        }
        if (!log && errno == EINTR && InterruptSignal() != 0) {
            PrintError(TrFormat(
                "interrupted ({1}) while the log file {2} awaited a reader; nothing was written",
                {strsignal(InterruptSignal()), options.logPath}));
            return 128 + InterruptSignal();
        }
        if (!log) {
            PrintError(
                TrFormat("cannot open the log file {1}: {2}", {options.logPath, ErrnoText(errno)}));
            return kExitFailure;
        }
    }
    return log;
}

std::unique_ptr<OutputFile> EncodeJob::PrepareOutput(const std::string& destination) {
    std::string problem;
    std::unique_ptr<OutputFile> prepared =
        OutputFile::Prepare(destination, options.force, &problem);
    if (!prepared) PrintError(problem);
    return prepared;
}

// The codec writes the temporary file; --exact-path goes through the MPEG writer's
// facade, which keeps the name as given, and SetOutputPath keeps it too, since it
// ends in .wav. The codec keeps the override, so the facade is released once it is set.
bool EncodeJob::HandOverOutputPath(const std::string& name) {
    Corvel::UTF16String path;
    if (Corvel::StringUtils::UTF8ToUTF16(name, &path) != Corvel::kVResultOK) {
        PrintError(TrFormat("the output name {1} is not valid UTF-8", {name}));
        return false;
    }
    Corvel::IVCodecInfo2& codec = session.Codec();
    std::size_t mark = session.ReportMark();
    if (!options.exactPath) {
        const VResult result = codec.SetOutputPath(path.c_str());
        if (result != Corvel::kVResultOK) {
            session.PrintCallFailure("SetOutputPath", result, mark);
            return false;
        }
    } else {
        VPtr<Corvel::IVMPEGAdvancedAudioCodec> advanced;
        VResult result =
            codec.QueryInterface(Corvel::IVMPEGAdvancedAudioCodec::iid, advanced.PutVoid());
        if (result != Corvel::kVResultOK || !advanced) {
            session.PrintCallFailure("QueryInterface(IVMPEGAdvancedAudioCodec)", result, mark);
            return false;
        }
        mark = session.ReportMark();
        result = advanced->SetOutputPathOverride(path.c_str());
        if (result != Corvel::kVResultOK) {
            session.PrintCallFailure("SetOutputPathOverride", result, mark);
            return false;
        }
    }
    const std::string answered =
        ReadText([&codec](Corvel::UTF16Char* buffer, std::uint32_t* length) {
            return codec.GetOutputPath(buffer, length);
        });
    if (answered != name) {
        PrintError(TrFormat("the codec would write {1} instead of {2}", {answered, name}));
        return false;
    }
    return true;
}

bool EncodeJob::StartSession(const PcmFormat& audio) {
    const std::size_t mark = session.ReportMark();
    const VResult started = session.Codec().StartEncoding();
    if (started != Corvel::kVResultOK) {
        if (started != Corvel::kVResultFormatNotAllowed) {
            session.PrintCallFailure("StartEncoding", started, mark);
        } else if (HasFormatRules(format.number)) {
            session.PrintCallFailure("StartEncoding", started, mark);
            PrintError(ExplainRefusal(audio, false));
        } else {
            // The codec names such a format MPEG2 in its message; one line says which
            // rules it meant.
            std::string refusal =
                session.FailureText(TrFormat("{1} failed", {"StartEncoding"}), started, mark);
            while (!refusal.empty() && refusal.back() == '.') refusal.pop_back();
            PrintError(
                TrFormat("{1} (the codec's name for a target format it has no rules for); {2}",
                         {refusal, ExplainRefusal(audio, true)}));
        }
        return false;
    }
    // The codec holds the file open now; a streamed output's temporary file needs no
    // name any more.
    output->Unname();
    return true;
}

}  // namespace PcmHost
