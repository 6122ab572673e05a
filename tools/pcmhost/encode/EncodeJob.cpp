#include "encode/EncodeJob.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "encode/Interrupt.h"
#include "encode/OutputFile.h"

namespace PcmHost {

namespace {

// Ctrl-C, SIGTERM and SIGHUP finish the file instead of killing the job; before the
// samples flow they end it with the destination as it was.
struct InterruptScope {
    InterruptScope() { InstallInterruptHandlers(); }
    ~InterruptScope() { RemoveInterruptHandlers(); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace

EncodeJob::EncodeJob(const EncodeOptions& options, const TargetFormatEntry& format,
                     const EncodePlan& plan, std::unique_ptr<AudioSource> source,
                     PluginModule* shared)
    : options(options),
      format(format),
      shared(shared),
      plan(plan),
      source(std::move(source)),
      console(EncodeConsole::Settings{options.quiet, options.verbose,
                                      !options.quiet && !options.verbose && isatty(STDERR_FILENO),
                                      nullptr}) {}

int EncodeJob::Run() {
    if (!OpenPlugin()) return kExitFailure;
    std::optional<InterruptScope> interrupts;
    if (shared == nullptr) interrupts.emplace();
    int status = kExitFailure;
    if (PrepareSession() && StartSession()) status = Encode();
    return CloseSession(status);
}

int EncodeJob::Encode() {
    if (const int signalNumber = InterruptSignal(); signalNumber != 0) {
        session.Codec().EndEncoding();
        PrintError(std::string("interrupted (") + strsignal(signalNumber) +
                   ") before any audio was encoded; " + output->Destination() + " was left as it was");
        return 128 + signalNumber;
    }
    const std::optional<SampleBuffer> buffer = AllocateBuffer();
    if (!buffer) return Abandon();
    const Fed fed = FeedBuffers(*buffer);
    if (!fed.complete) return Abandon();
    if (!FinishSession()) return kExitFailure;
    NoteDroppedBytes();
    NoteClippedSamples();
    const std::optional<WaveFileFacts> facts = CheckWritten(fed.delivered);
    // The log belongs to the job: it must be whole before the result replaces anything.
    if (!facts || !LogComplete() || !PlaceOutput()) return kExitFailure;
    return Report(*facts, fed);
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
    return kExitFailure;
}

void EncodeJob::NoteLogFailure(int cause) {
    if (!logFailure) logFailure = cause;
}

bool EncodeJob::LogComplete() {
    if (logFile && std::fflush(logFile.get()) != 0) NoteLogFailure(errno);
    if (!console.LogFileIntact()) NoteLogFailure(console.LogFileError());
    return !logFailure;
}

int EncodeJob::CloseSession(int status) {
    session.Codec().SetLogSink(nullptr);
    advanced.Reset();
    session.ReleaseCodec();
    session.LogSink().SetPrinter(nullptr);
    // One line for a log that failed, whichever of a write, the flush or the close saw
    // it first.
    const bool closed = !logFile || std::fclose(logFile.release()) == 0;
    if (!closed) NoteLogFailure(errno);
    if (!console.LogFileIntact()) NoteLogFailure(console.LogFileError());
    if (logFailure) {
        PrintError("writing the log file " + options.logPath + " failed: " + ErrnoText(*logFailure) +
                   "; the log is incomplete");
        if (status == kExitSuccess) status = kExitFailure;
    }
    return status;
}

}  // namespace PcmHost
