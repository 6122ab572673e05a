// One encode once the options are known to be consistent and the source is open, as
// a pipeline of short stages. A stage takes what the earlier ones made as parameters
// and returns what it makes (an empty optional, or a failing status, once it has
// printed why it failed):
//
//   OpenPlugin                 load the module, create the codec, route its log to
//                              the console (the session, kept by the job)
//   PrepareInput      -> FittedSource: log sink, target format, the source fitted to
//                              the format (FitSource), the input described to the codec
//   ResolveDestination -> the destination's name, as the codec forms it
//   DecideOnOutput(destination) -> OutputDecision: names that alias refused, an
//                              existing output that --skip-existing keeps
//   DryRun(fitted, destination) -> Ended: with --dry-run, instead of Write: the
//                              destination checked as the commit would find it, the
//                              audio put to a probe codec, one line
//   Write(fitted, destination) -> Ended:
//     OpenLog -> LogFile, PrepareOutput(destination) -> OutputFile (both kept by the
//                              job), HandOverOutputPath: the temporary file's name
//                              given to the codec
//     StartSession(format)     StartEncoding
//     Encode(fitted):
//       AllocateBuffer         -> SampleBuffer
//       StreamAtOnce(audio)    a stream destination whose length is known: its header
//                              now
//       FeedBuffers(audio, buffer) -> Fed: the source read buffer by buffer into
//                              EncodeSamples, and what the codec wrote on to such a
//                              stream
//       Finish(fitted, fed):
//         FinishSession        EndEncoding
//         CheckWritten(format, fed.delivered) -> WaveFileFacts: the temporary file
//                              read back, header and length as expected, the header
//                              the same as one already streamed
//         PlaceOutput          move it into place (or copy it out)
//         Report(fitted, facts, fed) -> the summary line and the exit status
//   CloseSession(status)       the codec released, the log closed -> the exit status
//
// Run gathers what the caller (a batch) needs from these into one Outcome. The job
// itself keeps only what outlives the stage that makes it: the session, the log file
// the console writes, and the temporary file, which it removes unless committed.
//
// Each step prints what went wrong, once; a job that fails at any step leaves the
// destination as it was (OutputFile removes its temporary file).
//
// An interrupting signal (SIGINT, SIGTERM, SIGHUP) means two things. An input with a
// known end (a regular file, the tone) can be encoded again, so the job is abandoned:
// the destination stays as it was and no part of a file replaces a whole one. A
// stream (a pipe, FIFO, terminal or device) cannot: the signal is the end of its
// input, and what was read until then is finished and committed as the recording.
// Either way the exit status is 128 + the signal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/EncodeConsole.h"
#include "core/PluginSession.h"
#include "core/TargetFormatOption.h"
#include "core/WaveFileCheck.h"
#include "encode/AudioSource.h"
#include "encode/ConvertingSource.h"
#include "encode/EncodeCommand.h"
#include "encode/EncodePlan.h"
#include "encode/OutputFile.h"

namespace PcmHost {

class EncodeJob {
public:
    // With shared, the job creates its codec from that module; otherwise it loads a
    // module of its own. The caller holds the InterruptHandlers (Interrupt.h).
    EncodeJob(const EncodeOptions& options, const TargetFormatEntry& format, const EncodePlan& plan,
              std::unique_ptr<AudioSource> source, PluginModule* shared = nullptr);

    // What a job ended with, for its caller.
    struct Outcome {
        int status = kExitFailure;  // the exit status
        // The name the result gets ("-" for standard output), once the job has named it.
        std::string destination;
        // What the written file's header says, when the job wrote one; with --dry-run,
        // what it would say, when the length is known in advance.
        std::optional<WaveFileFacts> written;
        // What the conversion did, or nothing when the audio reached the codec as the
        // input had it.
        std::optional<ConversionRecord> conversion;
        // The output existed, was sound and was left as it was (--skip-existing).
        bool skipped = false;
        bool wouldWrite = false;  // the job only said what it would write (--dry-run)
        // A streamed destination received part of the file and no more.
        bool streamCut = false;
    };

    Outcome Run();

private:
    // The page-aligned buffer the source is read into, whole frames at a time.
    struct SampleBuffer {
        struct FreeDeleter {
            void operator()(void* memory) const;
        };
        std::unique_ptr<std::uint8_t, FreeDeleter> data;
        std::size_t capacity = 0;
    };
    // How feeding ended: the bytes the codec took, and the signal that stopped it early.
    struct Fed {
        bool complete = false;  // false: a read or EncodeSamples failed
        std::uint64_t delivered = 0;
        int interruptSignal = 0;
        // Whether the input went on past what a WAV header can describe.
        bool atLimit = false;
    };

    // The source as the codec reads it, fitted to the target format.
    struct FittedSource {
        std::unique_ptr<AudioSource> audio;
        // The stage inside audio that converts, or null when the input passes unchanged.
        const ConvertingSource* conversion = nullptr;
    };
    // How a job that decided to write (or, with --dry-run, to say what it would write)
    // ended: the exit status and what the file's header says.
    struct Ended {
        Ended(int status, std::optional<WaveFileFacts> written = std::nullopt)
            : status(status), written(std::move(written)) {}
        int status;
        std::optional<WaveFileFacts> written;
    };
    using LogFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    // What becomes of a named destination.
    enum class OutputDecision {
        Refuse,        // it aliases another file of the job, or an unsound one is kept
        KeepExisting,  // --skip-existing found it sound
        Write,
    };

    bool OpenPlugin();
    // The stages between opening the plug-in and closing the session.
    Outcome RunSession();
    // The codec's log sink, the target format, the source fitted to it, the input
    // described to the codec.
    std::optional<FittedSource> PrepareInput();
    bool SetLogSink();
    std::optional<FittedSource> FitSource(std::unique_ptr<AudioSource> source);
    // Prints why there is none.
    std::optional<PcmFormat> ChooseAcceptedFit(const PcmFormat& input);
    // What the target format allows, after a refusal, from the codec's option lists;
    // withoutRules: for a format the codec has no rules for, whose name it does not use.
    std::string ExplainRefusal(const PcmFormat& audio, bool withoutRules);
    bool DescribeInput(const PcmFormat& audio);
    // The name the result will have, as the codec forms it from the one asked for.
    std::optional<std::string> ResolveDestination();
    // Names that alias refused; with --skip-existing, a sound existing output is kept
    // and one that is not sound is refused without -f.
    OutputDecision DecideOnOutput(const std::string& destination);
    bool RefuseAliasedFiles(const std::string& destination);
    OutputDecision DecideOnExistingOutput(const std::string& destination);
    // --dry-run: the destination as the commit would find it, and the codec's verdict
    // on the audio from a probe codec of its own; then the "would write" line.
    Ended DryRun(const FittedSource& fitted, const std::string& destination);
    bool CheckDryRun(const PcmFormat& audio, const std::string& destination);
    Ended ReportDryRun(const FittedSource& fitted, const std::string& destination);
    int ReportSkipped(const std::string& destination);
    // The files opened, the session started, the samples fed, the result in place.
    Ended Write(FittedSource& fitted, const std::string& destination);
    // The --log file, or null without --log. After printing why it cannot be opened, the
    // job's exit status instead: 128 + the signal that ended the wait for a FIFO's
    // reader, else 1.
    std::variant<LogFile, int> OpenLog();
    // The temporary file for destination; null after printing why there is none.
    std::unique_ptr<OutputFile> PrepareOutput(const std::string& destination);
    bool HandOverOutputPath(const std::string& path);
    bool StartSession(const PcmFormat& audio);
    // Returns false after printing why the stream destination could not begin.
    bool StreamAtOnce(const AudioSource& source);
    // Everything from the first buffer to the report, with the session started.
    Ended Encode(FittedSource& fitted);
    // From EndEncoding to the report, once feeding ended with something to keep.
    Ended Finish(const FittedSource& fitted, const Fed& fed);
    std::optional<SampleBuffer> AllocateBuffer(std::uint32_t frameBytes);
    Fed FeedBuffers(AudioSource& audio, const SampleBuffer& buffer);
    bool FinishSession();
    void NoteDroppedBytes(const AudioSource& audio);
    void NoteClippedSamples(const ConvertingSource* conversion);
    // What the conversion did, the rounding of a floating-point input's samples
    // included; nothing when the audio reached the codec as the input had it.
    static std::optional<ConversionRecord> ConversionOf(const FittedSource& fitted);
    // "; converted from 44100 Hz, 24-bit, stereo (resampled, dithered)", or "".
    static std::string ConversionSummary(const FittedSource& fitted);
    std::optional<WaveFileFacts> CheckWritten(const PcmFormat& audio, std::uint64_t delivered);
    // Returns the exit status: 0 once the file is in place.
    int PlaceOutput();
    int Report(const FittedSource& fitted, const WaveFileFacts& facts, const Fed& fed);
    // The end of a job abandoned for signalNumber: says the destination was left as
    // it was and returns 128 + the signal.
    int LeaveInterrupted(int signalNumber);
    // "; writing <file>: <the OS's text>" when the temporary file refuses writes.
    std::string WriteFailureCause();
    // Ends the open session; the destination stays as it was.
    int Abandon();
    // Whether every log line reached the log file so far; a failure is kept for the
    // one line CloseSession prints.
    bool LogComplete();
    void NoteLogFailure(int cause);
    // Releases the codec and the log routing; a log file that lost lines fails the job.
    int CloseSession(int status);

    // What the job was given.
    const EncodeOptions& options;
    const TargetFormatEntry& format;
    PluginModule* shared;
    EncodePlan plan;
    std::unique_ptr<AudioSource> opened;  // the source as opened, until FitSource takes it
    // Whether the input is a stream, whose audio cannot be read again (see above).
    bool streamInput = false;

    // What outlives the stage that makes it; everything else a stage returns. The log
    // file, which the console writes until CloseSession closes it.
    LogFile logFile{nullptr, std::fclose};
    std::optional<int> logFailure;  // errno of the first failed write to the log file
    // The temporary file, removed unless committed; before the session, so that the
    // codec has closed the file when it is removed.
    std::unique_ptr<OutputFile> output;
    EncodeConsole console;
    // After the console, so that no log line can arrive once the console is gone.
    PluginSession session;
};

}  // namespace PcmHost
