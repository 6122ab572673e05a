#include "encode/EncodeJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Translation.h"
#include "core/WaveHeaderBytes.h"
#include "encode/EncodePlan.h"
#include "encode/Interrupt.h"
#include "encode/OutputFile.h"

namespace PcmHost {

namespace {

// A pipe, FIFO, terminal or character device; a regular file, a block device and the
// tone (no name) have a known end.
bool IsStream(const std::string& input) {
    if (input.empty()) return false;
    struct stat status {};
    const int found = input == "-" ? fstat(STDIN_FILENO, &status) : stat(input.c_str(), &status);
    return found == 0 && !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode);
}

}  // namespace

EncodeJob::EncodeJob(const EncodeOptions& options, const TargetFormatEntry& format,
                     const EncodePlan& plan, std::unique_ptr<AudioSource> source,
                     PluginModule* shared)
    : options(options),
      format(format),
      shared(shared),
      plan(plan),
      opened(std::move(source)),
      streamInput(IsStream(options.input)),
      console(EncodeConsole::Settings{options.quiet, options.verbose,
                                      !options.quiet && !options.verbose && isatty(STDERR_FILENO),
                                      nullptr}) {}

EncodeJob::Outcome EncodeJob::Run() {
    if (!OpenPlugin()) return {};
    Outcome outcome = RunSession();
    outcome.status = CloseSession(outcome.status);
    return outcome;
}

// A stage that fails fails the job, also when a signal came meanwhile; only one that
// the signal ended (the wait for the --log FIFO's reader) ends it with the signal's
// status.
EncodeJob::Outcome EncodeJob::RunSession() {
    Outcome outcome;
    std::optional<FittedSource> fitted = PrepareInput();
    const std::optional<std::string> destination = fitted ? ResolveDestination() : std::nullopt;
    if (!destination) {
        outcome.status = kExitFailure;
        return outcome;
    }
    outcome.destination = *destination;
    switch (DecideOnOutput(*destination)) {
    case OutputDecision::Refuse: outcome.status = kExitFailure; break;
    case OutputDecision::KeepExisting:
        outcome.skipped = true;
        outcome.status = ReportSkipped(*destination);
        break;
    case OutputDecision::Write: {
        const Ended ended =
            options.dryRun ? DryRun(*fitted, *destination) : Write(*fitted, *destination);
        outcome.status = ended.status;
        outcome.written = ended.written;
        outcome.wouldWrite = options.dryRun;
        outcome.streamCut = output && output->PartlySent();
        break;
    }
    }
    outcome.conversion = ConversionOf(*fitted);
    return outcome;
}

EncodeJob::Ended EncodeJob::DryRun(const FittedSource& fitted, const std::string& destination) {
    if (!CheckDryRun(fitted.audio->Format(), destination)) return {kExitFailure};
    return ReportDryRun(fitted, destination);
}

EncodeJob::Ended EncodeJob::Write(FittedSource& fitted, const std::string& destination) {
    std::variant<LogFile, int> log = OpenLog();
    if (const int* failed = std::get_if<int>(&log)) return {*failed};
    // The console copies every later line into it; CloseSession closes it.
    logFile = std::move(std::get<LogFile>(log));
    if (logFile) console.SetLogFile(logFile.get());
    output = PrepareOutput(destination);
    if (!output || !HandOverOutputPath(output->CodecPath())) return {kExitFailure};
    if (!StartSession(fitted.audio->Format())) return {kExitFailure};
    return Encode(fitted);
}

EncodeJob::Ended EncodeJob::Encode(FittedSource& fitted) {
    AudioSource& audio = *fitted.audio;
    // A known end can be encoded again. A stream's signal may have come while its
    // input was opened (a pipe spooled): what arrived until then is its recording.
    if (const int signalNumber = InterruptSignal(); signalNumber != 0 && !streamInput) {
        Abandon();
        return {LeaveInterrupted(signalNumber)};
    }
    const std::optional<SampleBuffer> buffer = AllocateBuffer(audio.Format().FrameBytes());
    if (!buffer) return {Abandon()};
    if (!StreamAtOnce(audio)) {
        Abandon();
        return {output->Interrupted() ? 128 + InterruptSignal() : kExitFailure};
    }
    const Fed fed = FeedBuffers(audio, *buffer);
    if (!fed.complete) return {Abandon()};
    // Nothing read is nothing to keep, from a stream too.
    if (fed.interruptSignal != 0 && (!streamInput || fed.delivered == 0)) {
        Abandon();
        return {LeaveInterrupted(fed.interruptSignal)};
    }
    return Finish(fitted, fed);
}

EncodeJob::Ended EncodeJob::Finish(const FittedSource& fitted, const Fed& fed) {
    if (!FinishSession()) return {kExitFailure};
    NoteDroppedBytes(*fitted.audio);
    NoteClippedSamples(fitted.conversion);
    const std::optional<WaveFileFacts> facts = CheckWritten(fitted.audio->Format(), fed.delivered);
    // The log belongs to the job: it must be whole before the result replaces anything.
    if (!facts || !LogComplete()) return {kExitFailure};
    // A signal while the file was finished still abandons a job that can run again.
    if (const int signalNumber = InterruptSignal(); signalNumber != 0 && !streamInput) {
        return {LeaveInterrupted(signalNumber)};
    }
    if (const int placed = PlaceOutput(); placed != kExitSuccess) return {placed};
    return {Report(fitted, *facts, fed), facts};
}

// A stream destination needs no spool when the header is known before the first
// sample: the length is known in advance and the input cannot end early on a signal.
// An input that would reach the WAV limit is spooled, since it is cut there.
bool EncodeJob::StreamAtOnce(const AudioSource& source) {
    const std::optional<std::uint64_t> total = source.TotalBytes();
    if (!output->Streamed() || streamInput || !total) return true;
    const PcmFormat& audio = source.Format();
    const std::uint32_t frameBytes = audio.FrameBytes();
    if (*total > kMaxDataBytes - kMaxDataBytes % frameBytes || *total % frameBytes != 0)
        return true;
    const Corvel::WaveHeaderFields fields =
        Corvel::ComputeWaveHeader(audio.channels, audio.rate, audio.bits,
                                  static_cast<std::uint32_t>(*total + kWaveHeaderBytes));
    std::uint8_t header[kWaveHeaderBytes] = {};
    if (const std::optional<std::string> problem = RenderWaveHeader(fields, header)) {
        PrintError(*problem);
        return false;
    }
    if (const std::string problem = output->BeginStream(header); !problem.empty()) {
        PrintError(problem);
        return false;
    }
    return true;
}

int EncodeJob::LeaveInterrupted(int signalNumber) {
    console.EndProgress();
    if (output->StreamsAtOnce()) {
        PrintError(TrFormat("interrupted ({1}); {2}", {strsignal(signalNumber), output->LeftAs()}));
    } else {
        PrintError(TrFormat("interrupted ({1}); {2} was left as it was",
                            {strsignal(signalNumber), output->ShownName()}));
    }
    return 128 + signalNumber;
}

bool EncodeJob::OpenPlugin() {
    const bool opened =
        shared != nullptr
            ? session.Open(*shared)
            : session.Open(options.plugin.empty() ? DefaultModulePath() : options.plugin);
    if (!opened) return false;
    auto& sink = session.LogSink();
    // The printer sees every line; keeping them too would grow with the job's length.
    sink.SetRecording(false);
    sink.SetPrinter(
        [this](const Corvel::Runtime::EncodeLogSink::Line& line) { console.OnLogLine(line); });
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
    session.ReleaseCodec();
    session.LogSink().SetPrinter(nullptr);
    // One line for a log that failed, whichever of a write, the flush or the close saw
    // it first.
    const bool closed = !logFile || std::fclose(logFile.release()) == 0;
    if (!closed) NoteLogFailure(errno);
    if (!console.LogFileIntact()) NoteLogFailure(console.LogFileError());
    if (logFailure) {
        PrintError(TrFormat("writing the log file {1} failed: {2}; the log is incomplete",
                            {options.logPath, ErrnoText(*logFailure)}));
        if (status == kExitSuccess) status = kExitFailure;
    }
    return status;
}

}  // namespace PcmHost
