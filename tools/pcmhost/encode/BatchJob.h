// One file of a batch as the workers, the display and the report see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/WaveFileCheck.h"
#include "encode/ConversionRecord.h"
#include "encode/EncodeCommand.h"

namespace PcmHost {

// Skipped: --skip-existing kept its sound output; WouldWrite: --dry-run decided it.
enum class BatchJobState {
    Waiting,
    Running,
    Written,
    Skipped,
    WouldWrite,
    Interrupted,
    Failed,
    NotStarted
};

struct BatchJob {
    EncodeOptions options;            // the batch's, with this job's input and output
    std::uint64_t expectedBytes = 0;  // the input's size until the source says better

    // Written by the job's worker, read by others under the display's lock.
    BatchJobState state = BatchJobState::Waiting;
    std::uint64_t doneBytes = 0;
    int exitStatus = 0;
    bool skipped = false;
    bool wouldWrite = false;
    bool streamCut = false;                // its streamed destination received part of the file
    std::vector<std::string> errors;       // the host's error lines, oldest first
    std::vector<std::string> diagnostics;  // encode-log lines and notes shown for it
    std::string resultLine;                // "Wrote ...", when written
    std::string writtenPath;
    std::optional<WaveFileFacts> written;
    std::optional<ConversionRecord> conversion;  // when the audio was converted
    double seconds = 0;

    const std::string& Input() const { return options.input; }
    const std::string& Output() const { return options.output; }
    // What made the job fail: its first error line.
    std::string Cause() const { return errors.empty() ? std::string() : errors.front(); }
};

}  // namespace PcmHost
