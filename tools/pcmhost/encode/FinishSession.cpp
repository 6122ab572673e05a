// The steps after the last buffer: EndEncoding, the written file read back, the report.
#include <cstdio>
#include <cstring>

#include "core/ConsoleRoute.h"
#include "encode/EncodeJob.h"
#include "encode/OutputFile.h"

namespace PcmHost {

using Corvel::VResult;

bool EncodeJob::FinishSession() {
    const std::size_t mark = session.ReportMark();
    const VResult ended = session.Codec().EndEncoding();
    if (ended != Corvel::kVResultOK) {
        session.PrintCallFailure("EndEncoding", ended, mark);
        RemoveIncompleteOutput(writtenPath, console);
        return false;
    }
    return true;
}

void EncodeJob::NoteDroppedBytes() {
    if (source->DroppedBytes() == 0) return;
    console.Warn("the last " + std::to_string(source->DroppedBytes()) +
                 " bytes of " + source->Name() + " do not make a whole frame and were left out");
}

std::optional<WaveFileFacts> EncodeJob::CheckWritten(std::uint64_t delivered) {
    const PcmFormat& audio = source->Format();
    WaveFileFacts facts;
    const std::string problem = CheckWrittenWave(
        writtenPath, ExpectedWave{audio.channels, audio.rate, audio.bits, delivered}, &facts);
    if (!problem.empty()) {
        PrintError("the written file " + writtenPath + " is not complete: " + problem);
        RemoveIncompleteOutput(writtenPath, console);
        return std::nullopt;
    }
    return facts;
}

// An interrupted job kept what it read until then and exits with the signal's status.
int EncodeJob::Report(const WaveFileFacts& facts, int interruptSignal) {
    if (interruptSignal != 0) {
        PrintError(std::string("interrupted (") + strsignal(interruptSignal) + ")" +
                   "; the file holds the audio read until then");
    }
    written = facts;
    if (!options.quiet) {
        PrintResult("Wrote " + writtenPath + ": " + DescribeWave(facts) + ConversionSummary());
    }
    return interruptSignal != 0 ? 128 + interruptSignal : kExitSuccess;
}

}  // namespace PcmHost
