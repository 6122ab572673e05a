// pcmhost encode: one encoding session from an input (or the built-in tone) to a WAV
// file, driven through the codec's interfaces as a host drives it.
#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "core/EncodeConsole.h"
#include "core/HostText.h"
#include "core/PluginSession.h"
#include "core/TargetFormatOption.h"
#include "core/WaveFileCheck.h"
#include "corvel/IVInputProperties.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "encode/AudioSource.h"
#include "encode/EncodeCommand.h"
#include "encode/FileAliasing.h"
#include "encode/Interrupt.h"
#include "encode/OutputFile.h"
#include "orxfoundation/StringUtils.h"

namespace PcmHost {

using Corvel::VPtr;
using Corvel::VResult;

namespace {

constexpr double kToneSeconds = 2.0;
constexpr double kToneFrequency = 440.0;
constexpr const char* kToneOutput = "demo.wav";

// The header's 32-bit sizes end at a stream position of 2^32 - 1.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 44;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

bool HasRawExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".raw" || extension == ".pcm";
}

// What a name ending in a slash, or naming a folder, means as the output: the input's
// file name inside that folder, as cp does. Standard input and the tone have no name
// of their own to use there.
bool NamesFolder(const std::string& output) {
    struct stat status {};
    return (!output.empty() && output.back() == '/') ||
           (stat(output.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
}

// The whole job once the options are known to be consistent. Returns the exit status.
class EncodeJob {
public:
    EncodeJob(const EncodeOptions& options, const TargetFormatEntry& format, std::string output,
              std::unique_ptr<AudioSource> source)
        : options(options),
          format(format),
          requestedOutput(std::move(output)),
          source(std::move(source)),
          console(EncodeConsole::Settings{options.quiet, options.verbose,
                                          !options.quiet && !options.verbose && isatty(STDERR_FILENO),
                                          nullptr}) {}

    int Run();

private:
    bool Configure();
    // The name the job's result will have, as the codec forms it.
    bool ResolveDestination();
    // Refuses names that alias, then opens the log and the temporary file.
    bool OpenFiles();
    bool GiveCodecPath();
    int Stream();
    int Finish(std::uint64_t delivered, int interruptSignal);
    // Ends the open session; the destination stays as it was.
    int Abandon();
    // "; writing <file>: <the OS's text>" when the written file refuses writes, else "".
    std::string WriteFailureSuffix();
    void PrintFailure(const std::string& operation, VResult code, std::size_t mark);
    // Reads the rest of the input after the WAV limit, to say how much was left out.
    std::uint64_t CountRest(std::uint8_t* buffer, std::size_t capacity);

    const EncodeOptions& options;
    const TargetFormatEntry& format;
    std::string requestedOutput;
    std::string destination;
    std::unique_ptr<AudioSource> source;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile{nullptr, std::fclose};
    // Destroyed after the session, whose codec may still hold the file open.
    std::unique_ptr<OutputFile> output;
    EncodeConsole console;
    // After the console, so that no log line can arrive once the console is gone.
    PluginSession session;
    VPtr<Corvel::IVMPEGAdvancedAudioCodec> advanced;
    // Set when the input was longer than a WAV header can describe.
    std::optional<std::uint64_t> bytesLeftOut;
};

int EncodeJob::Run() {
    if (!session.Open(options.plugin.empty() ? DefaultModulePath() : options.plugin)) {
        return kExitFailure;
    }
    auto& sink = session.Host().logSink;
    // The printer sees every line; keeping them too would grow with the job's length.
    sink->SetRecording(false);
    sink->SetPrinter([this](const Corvel::Runtime::EncodeLogSink::Line& line) {
        console.OnLogLine(line);
    });

    InstallInterruptHandlers();
    struct RestoreSignals {
        ~RestoreSignals() { RemoveInterruptHandlers(); }
    } restoreSignals;
    int status = kExitFailure;
    if (Configure() && ResolveDestination() && OpenFiles() && GiveCodecPath()) {
        const std::size_t mark = session.ReportMark();
        const VResult started = session.Codec().StartEncoding();
        if (started != Corvel::kVResultOK) {
            PrintFailure("StartEncoding", started, mark);
        } else if (InterruptSignal() != 0) {
            session.Codec().EndEncoding();
            PrintError(std::string("interrupted (") + strsignal(InterruptSignal()) +
                       ") before any audio was encoded; " + destination + " was left as it was");
            status = 128 + InterruptSignal();
        } else {
            output->Unname();
            status = Stream();
        }
    }
    session.Codec().SetLogSink(nullptr);
    advanced.Reset();
    session.ReleaseCodec();
    sink->SetPrinter(nullptr);
    if (!console.LogFileIntact()) {
        PrintError("writing the log file " + options.logPath + " failed; the log is incomplete");
        if (status == kExitSuccess) status = kExitFailure;
    }
    if (logFile && std::fclose(logFile.release()) != 0) {
        PrintError("writing the log file " + options.logPath + " failed: " + ErrnoText(errno));
        if (status == kExitSuccess) status = kExitFailure;
    }
    return status;
}

bool EncodeJob::Configure() {
    Corvel::IVCodecInfo2& codec = session.Codec();
    std::size_t mark = session.ReportMark();
    VResult result = codec.SetLogSink(session.Host().logSink.Get());
    if (result != Corvel::kVResultOK) {
        session.PrintCallFailure("SetLogSink", result, mark);
        return false;
    }
    if (!session.ApplyTargetFormat(format)) return false;

    mark = session.ReportMark();
    VPtr<Corvel::IVInputProperties> input;
    result = codec.GetInputProperties(0, 0, input.Put());
    if (result != Corvel::kVResultOK || !input) {
        session.PrintCallFailure("GetInputProperties", result, mark);
        return false;
    }
    const PcmFormat& audio = source->Format();
    struct Step {
        const char* operation;
        VResult (*call)(Corvel::IVInputProperties&, const PcmFormat&);
    };
    static constexpr Step kSteps[] = {
        {"SetSamplesPerSecond",
         [](Corvel::IVInputProperties& in, const PcmFormat& f) {
             return in.SetSamplesPerSecond(static_cast<std::int32_t>(f.rate));
         }},
        {"SetChannelType",
         [](Corvel::IVInputProperties& in, const PcmFormat& f) {
             return in.SetChannelType(f.channels == 1 ? Corvel::kChannelTypeMono
                                                      : Corvel::kChannelTypeStereo);
         }},
        {"SetChannelCount",
         [](Corvel::IVInputProperties& in, const PcmFormat& f) {
             return in.SetChannelCount(f.channels);
         }},
        {"SetBitsPerSample",
         [](Corvel::IVInputProperties& in, const PcmFormat& f) {
             return in.SetBitsPerSample(static_cast<std::int32_t>(f.bits));
         }},
        {"SetEncodingType",
         [](Corvel::IVInputProperties& in, const PcmFormat&) {
             return in.SetEncodingType(Corvel::enumVAudioTypePCM);
         }},
        {"SetInputType",
         [](Corvel::IVInputProperties& in, const PcmFormat&) {
             return in.SetInputType(Corvel::audioInputInterleaved);
         }},
    };
    for (const Step& step : kSteps) {
        mark = session.ReportMark();
        result = step.call(*input, audio);
        if (result != Corvel::kVResultOK) {
            session.PrintCallFailure(step.operation, result, mark);
            return false;
        }
    }
    return true;
}

bool EncodeJob::ResolveDestination() {
    if (requestedOutput == "-" || options.exactPath) {
        destination = requestedOutput;
        return true;
    }
    Corvel::UTF16String path;
    if (Corvel::StringUtils::UTF8ToUTF16(requestedOutput, &path) != Corvel::kVResultOK) {
        PrintError("the output name " + requestedOutput + " is not valid UTF-8");
        return false;
    }
    Corvel::IVCodecInfo2& codec = session.Codec();
    const std::size_t mark = session.ReportMark();
    const VResult result = codec.SetOutputPath(path.c_str());
    if (result != Corvel::kVResultOK) {
        PrintFailure("SetOutputPath", result, mark);
        return false;
    }
    // SetOutputPath may have changed the extension: the result is named as the codec
    // answers now.
    destination = ReadText([&codec](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return codec.GetOutputPath(buffer, length);
    });
    if (destination.empty()) {
        PrintError("the codec reports no output path after it was set");
        return false;
    }
    return true;
}

bool EncodeJob::OpenFiles() {
    const std::string inputName = options.input.empty() ? std::string() : options.input;
    const std::string aliased = FindAliasedFiles(JobFiles{inputName, destination, options.logPath});
    if (!aliased.empty()) {
        PrintError(aliased);
        return false;
    }
    if (!options.logPath.empty()) {
        logFile.reset(std::fopen(options.logPath.c_str(), "w"));
        if (!logFile) {
            PrintError("cannot open the log file " + options.logPath + ": " + ErrnoText(errno));
            return false;
        }
        console.SetLogFile(logFile.get());
    }
    std::string problem;
    output = OutputFile::Prepare(destination, options.force, &problem);
    if (!output) {
        PrintError(problem);
        return false;
    }
    return true;
}

bool EncodeJob::GiveCodecPath() {
    Corvel::UTF16String path;
    if (Corvel::StringUtils::UTF8ToUTF16(output->CodecPath(), &path) != Corvel::kVResultOK) {
        PrintError("the output name " + output->CodecPath() + " is not valid UTF-8");
        return false;
    }
    Corvel::IVCodecInfo2& codec = session.Codec();
    std::size_t mark = session.ReportMark();
    if (options.exactPath) {
        VResult result = codec.QueryInterface(Corvel::IVMPEGAdvancedAudioCodec::iid,
                                              advanced.PutVoid());
        if (result != Corvel::kVResultOK || !advanced) {
            PrintFailure("QueryInterface(IVMPEGAdvancedAudioCodec)", result, mark);
            return false;
        }
        mark = session.ReportMark();
        result = advanced->SetOutputPathOverride(path.c_str());
        if (result != Corvel::kVResultOK) {
            PrintFailure("SetOutputPathOverride", result, mark);
            return false;
        }
    } else {
        const VResult result = codec.SetOutputPath(path.c_str());
        if (result != Corvel::kVResultOK) {
            PrintFailure("SetOutputPath", result, mark);
            return false;
        }
    }
    const std::string answered = ReadText([&codec](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return codec.GetOutputPath(buffer, length);
    });
    if (answered != output->CodecPath()) {
        PrintError("the codec would write " + answered + " instead of " + output->CodecPath());
        return false;
    }
    return true;
}

std::string EncodeJob::WriteFailureSuffix() {
    const std::string cause = output ? output->WriteFailureCause() : std::string();
    return cause.empty() ? std::string() : "; writing " + output->CodecPath() + ": " + cause;
}

void EncodeJob::PrintFailure(const std::string& operation, VResult code, std::size_t mark) {
    PrintError(session.FailureText(operation + " failed", code, mark));
}

std::uint64_t EncodeJob::CountRest(std::uint8_t* buffer, std::size_t capacity) {
    if (const auto total = source->TotalBytes()) return 0;
    std::uint64_t rest = 0;
    while (InterruptSignal() == 0) {
        const std::size_t bytes = source->Read(buffer, capacity);
        if (bytes == 0) break;
        rest += bytes;
    }
    return rest;
}

int EncodeJob::Stream() {
    const std::uint32_t frameBytes = source->Format().FrameBytes();
    // Whole frames per buffer: the codec writes whole samples of each buffer and
    // drops the rest, so a frame split across two buffers would lose bytes.
    const std::size_t capacity =
        std::max<std::size_t>(frameBytes, options.bufferBytes - options.bufferBytes % frameBytes);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t allocation = (capacity + page - 1) / page * page;
    void* memory = nullptr;
    if (posix_memalign(&memory, page, allocation) != 0) {
        PrintError("cannot allocate a buffer of " + std::to_string(capacity) + " bytes: " +
                   ErrnoText(ENOMEM));
        return Abandon();
    }
    const std::unique_ptr<std::uint8_t, FreeDeleter> buffer(static_cast<std::uint8_t*>(memory));
    const std::uint64_t maxData = kMaxDataBytes - kMaxDataBytes % frameBytes;
    const std::optional<std::uint64_t> total = source->TotalBytes();

    std::uint64_t delivered = 0;
    // A call that succeeds reports nothing, so one mark taken here shows the failing
    // call's reports, and the error service's lock stays out of the per-buffer path.
    const std::size_t mark = session.ReportMark();
    try {
        for (;;) {
            if (InterruptSignal() != 0) break;
            std::size_t bytes = source->Read(buffer.get(), capacity);
            if (bytes == 0) break;
            std::uint64_t unwritten = 0;
            if (delivered + bytes > maxData) {
                // Everything the header can describe is kept; the rest is counted.
                unwritten = delivered + bytes - maxData;
                bytes -= static_cast<std::size_t>(unwritten);
            }
            if (bytes > 0) {
                const void* buffers[1] = {buffer.get()};
                const auto count = static_cast<std::uint32_t>(bytes);
                const VResult result = session.Codec().EncodeSamples(0, 0, buffers, &count);
                if (result != Corvel::kVResultOK) {
                    console.EndProgress();
                    PrintError(session.FailureText("EncodeSamples failed", result, mark) +
                               WriteFailureSuffix());
                    return Abandon();
                }
                delivered += bytes;
                console.OnProgress(delivered, total);
            }
            if (unwritten != 0) {
                bytesLeftOut = unwritten + CountRest(buffer.get(), capacity);
                break;
            }
        }
    } catch (const SourceError& error) {
        console.EndProgress();
        PrintError(error.what());
        return Abandon();
    } catch (const std::bad_alloc&) {
        console.EndProgress();
        PrintError("out of memory while reading " + source->Name());
        return Abandon();
    }
    console.EndProgress();
    return Finish(delivered, InterruptSignal());
}

int EncodeJob::Finish(std::uint64_t delivered, int interruptSignal) {
    const std::size_t mark = session.ReportMark();
    const VResult ended = session.Codec().EndEncoding();
    if (ended != Corvel::kVResultOK) {
        PrintError(session.FailureText("EndEncoding failed", ended, mark) + WriteFailureSuffix() +
                   "; " + destination + " was left as it was");
        return kExitFailure;
    }
    for (const std::string& warning : source->Warnings()) PrintError("warning: " + warning);
    const PcmFormat& audio = source->Format();
    WaveFileFacts facts;
    const std::string problem =
        CheckWrittenWave(output->ReadBackPath(),
                         ExpectedWave{audio.channels, audio.rate, audio.bits, delivered}, &facts);
    if (!problem.empty()) {
        PrintError("the written file " + output->CodecPath() + " is not complete: " + problem +
                   WriteFailureSuffix() + "; " + destination + " was left as it was");
        return kExitFailure;
    }
    const std::string committed = output->Commit(options.sync);
    if (!committed.empty()) {
        PrintError(committed);
        return kExitFailure;
    }
    const std::string shownName = destination == "-" ? std::string("standard output") : destination;
    if (interruptSignal != 0) {
        PrintError(std::string("interrupted (") + strsignal(interruptSignal) + "); " + shownName +
                   " holds the audio read until then");
    }
    if (bytesLeftOut) {
        PrintError(source->Name() + " is longer than a WAV file can describe: " + shownName +
                   " was cut after " + std::to_string(delivered) + " data bytes (" +
                   std::to_string(delivered / audio.FrameBytes()) + " frames); " +
                   std::to_string(*bytesLeftOut) + " bytes of the input were not written");
    }
    if (!options.quiet) {
        // Standard output may carry the file itself.
        std::FILE* stream = destination == "-" ? stderr : stdout;
        std::fprintf(stream, "Wrote %s: %s\n", shownName.c_str(), DescribeWave(facts).c_str());
        std::fflush(stream);
    }
    if (interruptSignal != 0) return 128 + interruptSignal;
    return bytesLeftOut ? kExitFailure : kExitSuccess;
}

int EncodeJob::Abandon() {
    session.Codec().EndEncoding();
    return kExitFailure;
}

}  // namespace

CLI::App* AddEncodeCommand(CLI::App& app, EncodeOptions& options) {
    CLI::App* encode = app.add_subcommand("encode", "Encode audio into a WAV file through the codec");
    encode->add_option("INPUT", options.input,
                       "Audio file that libsndfile reads, headerless PCM (.raw, .pcm, --raw) or - "
                       "for standard input (decoded when it starts with a header); without it, two "
                       "seconds of a 440 Hz tone");
    auto* outputArgument = encode->add_option(
        "OUTPUT", options.outputArgument, "Output file, as with -o");
    encode->add_option("-o,--output", options.output,
                       "Output file (default: INPUT with .wav, or demo.wav for the tone); - for "
                       "standard output; a folder (or a name ending in /) receives INPUT's name "
                       "with .wav, as cp does")
        ->excludes(outputArgument);
    encode->add_flag("-f,--force", options.force, "Replace an output file that exists");
    encode->add_flag("--sync", options.sync,
                     "Flush the file and its folder to the disk before reporting success");
    encode->add_flag("--raw", options.raw, "Read INPUT as headerless PCM");
    auto* rate = encode->add_option("--rate", options.rate, "Sample rate of raw input in Hz (48000)")
                     ->check(CLI::Range(1, std::numeric_limits<std::int32_t>::max()));
    auto* bits = encode->add_option("--bits", options.bits, "Bits per sample of raw input (16)")
                     ->check(CLI::IsMember({8, 16, 24, 32}));
    auto* channels = encode->add_option("--channels", options.channels, "Channels of raw input (2)")
                         ->check(CLI::IsMember({1, 2}));
    encode->add_option("--format", options.format,
                       "Target format whose rules apply (name or number; default any)");
    encode->add_option("--buffer", options.bufferBytes, "Bytes per buffer handed to the codec (1 MiB)")
        ->check(CLI::Range(1, 1 << 30));
    encode->add_flag("--exact-path", options.exactPath,
                     "Write to the output name as given, through the MPEG writer's interface "
                     "(otherwise the codec forces .wav)");
    encode->add_option("--log", options.logPath, "Also write every encode-log line to FILE")
        ->type_name("FILE");
    auto* quiet = encode->add_flag("-q,--quiet", options.quiet, "Print errors only");
    encode->add_flag("-v,--verbose", options.verbose, "Print a progress line for every buffer")
        ->excludes(quiet);
    encode->add_option("--plugin", options.plugin, "Codec module to load instead of the default")
        ->type_name("PATH");
    encode->footer(TargetFormatHelp() +
                   "\n\nThe output changes only when the job succeeds: the codec writes "
                   "NAME.pcmhost-XXXXXX.wav beside it, which replaces it once read back "
                   "complete. A killed job leaves that file; pcmhost repair recovers it.");
    encode->callback([&options, rate, bits, channels] {
        options.rawFormatGiven = rate->count() + bits->count() + channels->count() > 0;
    });
    return encode;
}

namespace {

// The output as the user named it, or the default; "" after printing why there is none.
std::string ChooseOutput(const EncodeOptions& options, bool tone) {
    std::string output = !options.output.empty() ? options.output : options.outputArgument;
    if (output.empty()) {
        if (tone) return kToneOutput;
        if (options.input == "-") {
            PrintError("reading standard input needs an output name: -o FILE (or -o - for "
                       "standard output)");
            return {};
        }
        return std::filesystem::path(options.input).replace_extension(".wav").string();
    }
    if (output == "-") {
        if (isatty(STDOUT_FILENO)) {
            PrintError("standard output is a terminal; redirect it to write the WAV file there");
            return {};
        }
        return output;
    }
    if (!NamesFolder(output)) return output;
    if (options.input == "-") {
        PrintError("cannot write " + output + ": " + ErrnoText(EISDIR) +
                   " (standard input has no name to give the file inside it)");
        return {};
    }
    const std::filesystem::path inside =
        tone ? std::filesystem::path(kToneOutput)
             : std::filesystem::path(options.input).filename().replace_extension(".wav");
    return (std::filesystem::path(output) / inside).string();
}

// Null when standard input given as --raw starts with a header, whose name goes to
// *header.
std::unique_ptr<AudioSource> OpenSource(const EncodeOptions& options, bool tone, bool raw,
                                        std::string* header) {
    const PcmFormat rawFormat{options.rate, options.bits, options.channels};
    if (tone) return MakeToneSource(rawFormat, kToneSeconds, kToneFrequency);
    if (options.input == "-") return OpenStandardInput(rawFormat, options.raw, header);
    return raw ? OpenRawSource(options.input, rawFormat) : OpenDecodedSource(options.input);
}

std::string RawRefusal(const std::string& name, const std::string& header) {
    return name + " starts with a " + header + " header; --raw would read the header and the "
           "encoded data as samples. Leave out --raw to decode it";
}

// Why --rate, --bits and --channels do not apply to a decoded input.
std::string DecodedInputRefusal(const std::string& name, const std::string& header) {
    if (header.empty()) {
        return "--rate, --bits and --channels describe headerless input (--raw, .raw, .pcm or -), "
               "but " + name + " is read as a file with a header";
    }
    return "--rate, --bits and --channels describe headerless input, but " + name + " is " +
           header + ", decoded at its own rate, size and channels";
}

}  // namespace

int RunEncode(const EncodeOptions& options) {
    const TargetFormatEntry* format = nullptr;
    if (!ResolveTargetFormatOrComplain(options.format, &format)) return kExitUsage;

    const bool tone = options.input.empty();
    if (tone && options.raw) {
        PrintError("--raw needs an INPUT (- for standard input)");
        return kExitUsage;
    }
    // A file is read for what it is: a .raw or .pcm name that starts with a header
    // is decoded.
    const bool fromFile = !tone && options.input != "-";
    const std::string header = fromFile ? RecognisedHeader(options.input) : std::string();
    if (options.raw && !header.empty()) {
        PrintError(RawRefusal(options.input, header));
        return kExitUsage;
    }
    const bool raw = fromFile && (options.raw || (HasRawExtension(options.input) && header.empty()));
    if (fromFile && !raw && options.rawFormatGiven) {
        PrintError(DecodedInputRefusal(options.input, header));
        return kExitUsage;
    }
    const std::string output = ChooseOutput(options, tone);
    if (output.empty()) return kExitUsage;

    std::unique_ptr<AudioSource> source;
    std::string inputHeader;
    try {
        source = OpenSource(options, tone, raw, &inputHeader);
    } catch (const SourceError& error) {
        PrintError(error.what());
        return kExitFailure;
    }
    if (!source) {
        PrintError(RawRefusal("standard input", inputHeader));
        return kExitUsage;
    }
    if (!fromFile && source->Decoded() && options.rawFormatGiven) {
        PrintError(DecodedInputRefusal(source->Name(), inputHeader));
        return kExitUsage;
    }
    if (const auto total = source->TotalBytes(); total && *total > kMaxDataBytes) {
        PrintError(source->Name() + " holds " + std::to_string(*total) +
                   " bytes of audio, more than a WAV header can describe");
        return kExitFailure;
    }

    EncodeJob job(options, *format, output, std::move(source));
    return job.Run();
}

}  // namespace PcmHost
