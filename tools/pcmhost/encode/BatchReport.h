// The end of a batch: the table of failures with their causes, and the JSON results.
#pragma once

#include <string>
#include <vector>

#include "encode/BatchJob.h"

namespace PcmHost {

struct BatchOutcome {
    std::size_t workers = 0;
    int interruptSignal = 0;
    int exitStatus = 0;
    bool quiet = false;  // no line for the skipped files
};

// The failures, each with its cause, the files skipped and the files not started, on
// standard error; nothing when every file was written.
void PrintFailureTable(const std::vector<BatchJob>& jobs, const BatchOutcome& outcome);

// Every job's result, as JSON on standard output.
void PrintBatchJson(const std::vector<BatchJob>& jobs, const BatchOutcome& outcome);

}  // namespace PcmHost
