#include "encode/EncodeJob.h"

#include <unistd.h>

#include "encode/Interrupt.h"
#include "encode/OutputFile.h"

namespace PcmHost {

namespace {

// Ctrl-C and SIGTERM finish the file instead of killing the job while samples flow
// and the session ends.
struct InterruptScope {
    InterruptScope() { InstallInterruptHandlers(); }
    ~InterruptScope() { RemoveInterruptHandlers(); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace

EncodeJob::EncodeJob(const EncodeOptions& options, const TargetFormatEntry& format,
                     const EncodePlan& plan, std::unique_ptr<AudioSource> source, std::FILE* logFile,
                     PluginModule* shared)
    : options(options),
      format(format),
      shared(shared),
      plan(plan),
      source(std::move(source)),
      console(EncodeConsole::Settings{options.quiet, options.verbose,
                                      !options.quiet && !options.verbose && isatty(STDERR_FILENO),
                                      logFile}) {}

int EncodeJob::Run() {
    if (!OpenPlugin()) return kExitFailure;
    int status = kExitFailure;
    if (PrepareSession() && StartSession()) status = Encode();
    return CloseSession(status);
}

int EncodeJob::Encode() {
    const std::optional<SampleBuffer> buffer = AllocateBuffer();
    if (!buffer) return Abandon();
    std::optional<InterruptScope> interrupts;
    if (shared == nullptr) interrupts.emplace();
    const Fed fed = FeedBuffers(*buffer);
    if (!fed.complete) return Abandon();
    if (!FinishSession()) return kExitFailure;
    NoteDroppedBytes();
    NoteClippedSamples();
    const std::optional<WaveFileFacts> facts = CheckWritten(fed.delivered);
    if (!facts) return kExitFailure;
    return Report(*facts, fed.interruptSignal);
}

bool EncodeJob::OpenPlugin() {
    const bool opened = shared != nullptr ? session.Open(*shared)
                                          : session.Open(options.plugin.empty() ? DefaultModulePath()
                                                                                : options.plugin);
    if (!opened) return false;
    auto& sink = session.LogSink();
    // The printer sees every line; keeping them too would grow with the job's length.
    sink.SetRecording(false);
    sink.SetPrinter([this](const Corvel::Runtime::EncodeLogSink::Line& line) {
        console.OnLogLine(line);
    });
    return true;
}

int EncodeJob::Abandon() {
    session.Codec().EndEncoding();
    RemoveIncompleteOutput(writtenPath, console);
    return kExitFailure;
}

int EncodeJob::CloseSession(int status) {
    session.Codec().SetLogSink(nullptr);
    advanced.Reset();
    session.ReleaseCodec();
    session.LogSink().SetPrinter(nullptr);
    if (!console.LogFileIntact()) {
        PrintError("writing the log file " + options.logPath + " failed; the log is incomplete");
        if (status == kExitSuccess) status = kExitFailure;
    }
    return status;
}

}  // namespace PcmHost
