// The steps after the last buffer: EndEncoding, the written file read back, the report.
#include <cstdio>
#include <cstring>

#include "core/ConsoleRoute.h"
#include "core/ShownName.h"
#include "encode/EncodeJob.h"
#include "encode/Interrupt.h"
#include "encode/OutputFile.h"
#include "core/Translation.h"

namespace PcmHost {

using Corvel::VResult;

namespace {

// The summary line; when standard output carries the file itself, on standard error.
void PrintSummary(const std::string& line, bool sharesStandardOutput) {
    if (sharesStandardOutput) {
        std::fprintf(stderr, "%s\n", EscapeControls(line).c_str());
    } else {
        PrintResult(line);
    }
}

}  // namespace

bool EncodeJob::FinishSession() {
    const std::size_t mark = session.ReportMark();
    const VResult ended = session.Codec().EndEncoding();
    if (ended != Corvel::kVResultOK) {
        PrintError(session.FailureText(TrFormat("{1} failed", {"EndEncoding"}), ended, mark) +
                   WriteFailureCause() + "; " + output->LeftAs());
        return false;
    }
    return true;
}

// A partial last frame, or fewer frames than the input's header promised.
void EncodeJob::NoteDroppedBytes(const AudioSource& audio) {
    for (const std::string& warning : audio.Warnings()) console.Warn(warning);
}

std::optional<WaveFileFacts> EncodeJob::CheckWritten(const PcmFormat& audio,
                                                     std::uint64_t delivered) {
    if (const std::string differs = output->StreamedHeaderProblem(); !differs.empty()) {
        PrintError(differs);
        return std::nullopt;
    }
    WaveFileFacts facts;
    const std::string problem =
        CheckWrittenWave(output->ReadBackPath(),
                         ExpectedWave{audio.channels, audio.rate, audio.bits, delivered}, &facts);
    if (!problem.empty()) {
        PrintError(
            TrFormat("the written file {1} is not complete: {2}", {output->CodecPath(), problem}) +
            WriteFailureCause() + "; " + output->LeftAs());
        return std::nullopt;
    }
    return facts;
}

// A name that appeared meanwhile is kept; the result is kept beside it only when it
// came from a stream, which cannot be read again.
int EncodeJob::PlaceOutput() {
    const std::string problem = output->Commit(options.sync, streamInput);
    if (problem.empty()) return kExitSuccess;
    PrintError(problem);
    return output->Interrupted() ? 128 + InterruptSignal() : kExitFailure;
}

// A stream ended by a signal is a whole recording of what it brought until then; its
// summary says so and the exit status is the signal's. One cut at the WAV limit kept
// what the header can describe and exits 1.
int EncodeJob::Report(const FittedSource& fitted, const WaveFileFacts& facts, const Fed& fed) {
    const AudioSource& source = *fitted.audio;
    const std::string shown = output->ShownName();
    if (fed.atLimit) {
        PrintError(
            TrFormat("{1} is longer than a WAV file can describe: {2} was cut after {3} data "
                     "bytes ({4} frames); the rest of the input was not read",
                     {source.Name(), shown, std::to_string(fed.delivered),
                      std::to_string(fed.delivered / source.Format().FrameBytes())}));
    }
    if (!options.quiet) {
        std::string line =
            TrFormat("Wrote {1}: {2}", {shown, DescribeWave(facts)}) + ConversionSummary(fitted);
        if (fed.interruptSignal != 0) {
            line +=
                TrFormat("; the input was ended by SIG{1}", {sigabbrev_np(fed.interruptSignal)});
        }
        PrintSummary(line, output->SharesStandardOutput());
    }
    // A signal after the input's own end changed nothing: the file is what it would be.
    if (fed.interruptSignal != 0) return 128 + fed.interruptSignal;
    return fed.atLimit ? kExitFailure : kExitSuccess;
}

int EncodeJob::ReportSkipped(const std::string& destination) {
    if (!options.quiet) {
        PrintResult(TrFormat("Skipped {1}: it exists and is sound", {destination}));
    }
    return kExitSuccess;
}

// What the run would write: the header's facts when the length is known in advance,
// for the batch's report too.
EncodeJob::Ended EncodeJob::ReportDryRun(const FittedSource& fitted,
                                         const std::string& destination) {
    const PcmFormat& audio = fitted.audio->Format();
    std::string what = DescribeFormat(audio);
    std::optional<WaveFileFacts> written;
    if (const std::optional<std::uint64_t> total = fitted.audio->TotalBytes()) {
        WaveFileFacts facts;
        facts.dataSize = static_cast<std::uint32_t>(*total);
        facts.fileBytes = *total + kWaveHeaderBytes;
        facts.riffSize = static_cast<std::uint32_t>(facts.fileBytes - 8);
        facts.formatTag = 1;
        facts.channels = static_cast<std::uint16_t>(audio.channels);
        facts.sampleRate = audio.rate;
        facts.bitsPerSample = static_cast<std::uint16_t>(audio.bits);
        what = DescribeWave(facts);
        written = facts;
    }
    if (options.quiet) return {kExitSuccess, written};
    const std::string shown = destination == "-" ? std::string(Tr("standard output")) : destination;
    const std::string line =
        TrFormat("would write {1}: {2}", {shown, what}) + ConversionSummary(fitted);
    bool sharesStandardOutput = false;
    OutputFile::CheckWithoutWriting(destination, options.force, plan.outputFolderMade,
                                    &sharesStandardOutput);
    PrintSummary(line, sharesStandardOutput);
    return {kExitSuccess, written};
}

}  // namespace PcmHost
