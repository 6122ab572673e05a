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
#include "encode/Interrupt.h"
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

// Whether the two names lead to one file; false when either does not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A failed job leaves no file behind. Only a regular file is removed: the output may
// be a device such as /dev/full, which must never be unlinked.
void RemoveIncompleteOutput(const std::string& path, EncodeConsole& console) {
    if (!IsRegularFile(path)) return;
    if (unlink(path.c_str()) == 0) {
        console.Note("pcmhost: removed the incomplete " + path);
    } else {
        PrintError("cannot remove the incomplete " + path + ": " + std::strerror(errno));
    }
}

// The whole job once the options are known to be consistent. Returns the exit status.
class EncodeJob {
public:
    EncodeJob(const EncodeOptions& options, const TargetFormatEntry& format, std::string output,
              std::unique_ptr<AudioSource> source, std::FILE* logFile)
        : options(options),
          format(format),
          requestedOutput(std::move(output)),
          source(std::move(source)),
          console(EncodeConsole::Settings{options.quiet, options.verbose,
                                          !options.quiet && !options.verbose && isatty(STDERR_FILENO),
                                          logFile}) {}

    int Run();

private:
    bool Configure();
    bool SetOutput();
    int Stream();
    int Finish(std::uint64_t delivered, int interruptSignal);
    // Ends the open session and removes what it wrote.
    int Abandon();

    const EncodeOptions& options;
    const TargetFormatEntry& format;
    std::string requestedOutput;
    std::unique_ptr<AudioSource> source;
    EncodeConsole console;
    // After the console, so that no log line can arrive once the console is gone.
    PluginSession session;
    VPtr<Corvel::IVMPEGAdvancedAudioCodec> advanced;
    std::string writtenPath;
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

    int status = kExitFailure;
    if (Configure() && SetOutput()) {
        const std::size_t mark = session.ReportMark();
        const VResult started = session.Codec().StartEncoding();
        if (started == Corvel::kVResultOK) {
            status = Stream();
        } else {
            session.PrintCallFailure("StartEncoding", started, mark);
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

bool EncodeJob::SetOutput() {
    Corvel::UTF16String path;
    if (Corvel::StringUtils::UTF8ToUTF16(requestedOutput, &path) != Corvel::kVResultOK) {
        PrintError("the output name " + requestedOutput + " is not valid UTF-8");
        return false;
    }
    Corvel::IVCodecInfo2& codec = session.Codec();
    std::size_t mark = session.ReportMark();
    if (options.exactPath) {
        VResult result = codec.QueryInterface(Corvel::IVMPEGAdvancedAudioCodec::iid,
                                              advanced.PutVoid());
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
    } else {
        const VResult result = codec.SetOutputPath(path.c_str());
        if (result != Corvel::kVResultOK) {
            session.PrintCallFailure("SetOutputPath", result, mark);
            return false;
        }
    }
    // SetOutputPath may have changed the extension: what the codec will open is what
    // it answers now.
    writtenPath = ReadText([&codec](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return codec.GetOutputPath(buffer, length);
    });
    if (writtenPath.empty()) {
        PrintError("the codec reports no output path after it was set");
        return false;
    }
    if (source->Name() != "standard input" && SameFile(source->Name(), writtenPath)) {
        PrintError("the output " + writtenPath + " is the input itself; choose another with -o");
        return false;
    }
    return true;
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
        PrintError("cannot allocate a buffer of " + std::to_string(capacity) + " bytes");
        return Abandon();
    }
    const std::unique_ptr<std::uint8_t, FreeDeleter> buffer(static_cast<std::uint8_t*>(memory));
    const std::uint64_t maxData = kMaxDataBytes - kMaxDataBytes % frameBytes;
    const std::optional<std::uint64_t> total = source->TotalBytes();

    std::uint64_t delivered = 0;
    InstallInterruptHandlers();
    struct RestoreSignals {
        ~RestoreSignals() { RemoveInterruptHandlers(); }
    } restoreSignals;
    // A call that succeeds reports nothing, so one mark taken here shows the failing
    // call's reports, and the error service's lock stays out of the per-buffer path.
    const std::size_t mark = session.ReportMark();
    for (;;) {
        if (InterruptSignal() != 0) break;
        std::size_t bytes = 0;
        try {
            bytes = source->Read(buffer.get(), capacity);
        } catch (const SourceError& error) {
            console.EndProgress();
            PrintError(error.what());
            return Abandon();
        }
        if (bytes == 0) break;
        if (delivered + bytes > maxData) {
            console.EndProgress();
            PrintError("the input is longer than the " + std::to_string(maxData) +
                       " data bytes that a WAV header can describe");
            return Abandon();
        }
        const void* buffers[1] = {buffer.get()};
        const auto count = static_cast<std::uint32_t>(bytes);
        const VResult result = session.Codec().EncodeSamples(0, 0, buffers, &count);
        if (result != Corvel::kVResultOK) {
            console.EndProgress();
            session.PrintCallFailure("EncodeSamples", result, mark);
            return Abandon();
        }
        delivered += bytes;
        console.OnProgress(delivered, total);
    }
    console.EndProgress();
    return Finish(delivered, InterruptSignal());
}

int EncodeJob::Finish(std::uint64_t delivered, int interruptSignal) {
    const std::size_t mark = session.ReportMark();
    const VResult ended = session.Codec().EndEncoding();
    if (ended != Corvel::kVResultOK) {
        session.PrintCallFailure("EndEncoding", ended, mark);
        RemoveIncompleteOutput(writtenPath, console);
        return kExitFailure;
    }
    if (source->DroppedBytes() != 0) {
        console.Note("pcmhost: warning: the last " + std::to_string(source->DroppedBytes()) +
                     " bytes of " + source->Name() + " do not make a whole frame and were left out");
    }
    const PcmFormat& audio = source->Format();
    WaveFileFacts facts;
    const std::string problem = CheckWrittenWave(
        writtenPath, ExpectedWave{audio.channels, audio.rate, audio.bits, delivered}, &facts);
    if (!problem.empty()) {
        PrintError("the written file " + writtenPath + " is not complete: " + problem);
        RemoveIncompleteOutput(writtenPath, console);
        return kExitFailure;
    }
    const std::string summary = "Wrote " + writtenPath + ": " + DescribeWave(facts);
    if (interruptSignal != 0) {
        PrintError(std::string("interrupted (") + strsignal(interruptSignal) + ")" +
                   "; the file holds the audio read until then");
    }
    if (!options.quiet) {
        std::printf("%s\n", summary.c_str());
        std::fflush(stdout);
    }
    return interruptSignal != 0 ? 128 + interruptSignal : kExitSuccess;
}

int EncodeJob::Abandon() {
    session.Codec().EndEncoding();
    RemoveIncompleteOutput(writtenPath, console);
    return kExitFailure;
}

}  // namespace

CLI::App* AddEncodeCommand(CLI::App& app, EncodeOptions& options) {
    CLI::App* encode = app.add_subcommand("encode", "Encode audio into a WAV file through the codec");
    encode->add_option("INPUT", options.input,
                       "Audio file that libsndfile reads, headerless PCM (.raw, .pcm, --raw) or - "
                       "for standard input; without it, two seconds of a 440 Hz tone");
    encode->add_option("-o,--output", options.output,
                       "Output file (default: INPUT with .wav, or demo.wav for the tone)");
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
    encode->footer(TargetFormatHelp());
    encode->callback([&options, rate, bits, channels] {
        options.rawFormatGiven = rate->count() + bits->count() + channels->count() > 0;
    });
    return encode;
}

int RunEncode(const EncodeOptions& options) {
    const TargetFormatEntry* format = nullptr;
    if (!ResolveTargetFormatOrComplain(options.format, &format)) return kExitUsage;

    const bool tone = options.input.empty();
    const bool raw = !tone && (options.raw || options.input == "-" || HasRawExtension(options.input));
    if (tone && options.raw) {
        PrintError("--raw needs an INPUT (- for standard input)");
        return kExitUsage;
    }
    if (!tone && !raw && options.rawFormatGiven) {
        PrintError("--rate, --bits and --channels describe headerless input, but " +
                   options.input + " is decoded from its own header; add --raw to read it as PCM");
        return kExitUsage;
    }
    std::string output = options.output;
    if (output.empty()) {
        if (tone) {
            output = kToneOutput;
        } else if (options.input == "-") {
            PrintError("reading standard input needs an output name: -o FILE");
            return kExitUsage;
        } else {
            output = std::filesystem::path(options.input).replace_extension(".wav").string();
        }
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, std::fclose);
    if (!options.logPath.empty()) {
        logFile.reset(std::fopen(options.logPath.c_str(), "w"));
        if (!logFile) {
            PrintError("cannot open the log file " + options.logPath + ": " + std::strerror(errno));
            return kExitFailure;
        }
    }

    const PcmFormat rawFormat{options.rate, options.bits, options.channels};
    std::unique_ptr<AudioSource> source;
    try {
        if (tone) {
            source = MakeToneSource(rawFormat, kToneSeconds, kToneFrequency);
        } else if (raw) {
            source = OpenRawSource(options.input, rawFormat);
        } else {
            source = OpenDecodedSource(options.input);
        }
    } catch (const SourceError& error) {
        PrintError(error.what());
        return kExitFailure;
    }
    if (const auto total = source->TotalBytes(); total && *total > kMaxDataBytes) {
        PrintError(source->Name() + " holds " + std::to_string(*total) +
                   " bytes of audio, more than a WAV header can describe");
        return kExitFailure;
    }

    EncodeJob job(options, *format, output, std::move(source), logFile.get());
    const int status = job.Run();
    if (logFile && std::fclose(logFile.release()) != 0) {
        PrintError("writing the log file " + options.logPath + " failed");
        return status == kExitSuccess ? kExitFailure : status;
    }
    return status;
}

}  // namespace PcmHost
