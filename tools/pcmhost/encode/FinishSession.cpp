// The steps after the last buffer: EndEncoding, the written file read back, the report.
#include <cstdio>
#include <cstring>

#include "core/ConsoleRoute.h"
#include "encode/EncodeJob.h"
#include "encode/OutputFile.h"
#include "core/Translation.h"

namespace PcmHost {

using Corvel::VResult;

bool EncodeJob::FinishSession() {
    const std::size_t mark = session.ReportMark();
    const VResult ended = session.Codec().EndEncoding();
    if (ended != Corvel::kVResultOK) {
        PrintError(session.FailureText("EndEncoding failed", ended, mark) + WriteFailureCause() +
                   "; " + output->Destination() + " was left as it was");
        return false;
    }
    return true;
}

// A partial last frame, or fewer frames than the input's header promised.
void EncodeJob::NoteDroppedBytes() {
    for (const std::string& warning : source->Warnings()) console.Warn(warning);
}

std::optional<WaveFileFacts> EncodeJob::CheckWritten(std::uint64_t delivered) {
    const PcmFormat& audio = source->Format();
    WaveFileFacts facts;
    const std::string problem =
        CheckWrittenWave(output->ReadBackPath(),
                         ExpectedWave{audio.channels, audio.rate, audio.bits, delivered}, &facts);
    if (!problem.empty()) {
        PrintError("the written file " + output->CodecPath() + " is not complete: " + problem +
                   WriteFailureCause() + "; " + output->Destination() + " was left as it was");
        return std::nullopt;
    }
    return facts;
}

bool EncodeJob::PlaceOutput() {
    const std::string problem = output->Commit(options.sync);
    if (problem.empty()) return true;
    PrintError(problem);
    return false;
}

// An interrupted job kept what it read until then and exits with the signal's status;
// one cut at the WAV limit kept what the header can describe and exits 1.
int EncodeJob::Report(const WaveFileFacts& facts, const Fed& fed) {
    const bool toStandardOutput = output->Destination() == "-";
    const std::string shown = toStandardOutput ? std::string("standard output") : output->Destination();
    if (fed.interruptSignal != 0) {
        PrintError(std::string("interrupted (") + strsignal(fed.interruptSignal) + "); " + shown +
                   " holds the audio read until then");
    }
    if (fed.leftOut) {
        PrintError(source->Name() + " is longer than a WAV file can describe: " + shown +
                   " was cut after " + std::to_string(fed.delivered) + " data bytes (" +
                   std::to_string(fed.delivered / source->Format().FrameBytes()) + " frames); " +
                   std::to_string(*fed.leftOut) + " bytes of the input were not written");
    }
    written = facts;
    if (!options.quiet) {
        const std::string line =
            TrFormat("Wrote {1}: {2}", {shown, DescribeWave(facts)}) + ConversionSummary();
        if (toStandardOutput) {
            // Standard output carries the file itself.
            std::fprintf(stderr, "%s\n", line.c_str());
        } else {
            PrintResult(line);
        }
    }
    if (fed.interruptSignal != 0) return 128 + fed.interruptSignal;
    return fed.leftOut ? kExitFailure : kExitSuccess;
}

}  // namespace PcmHost
