// The jobs of a batch, planned before anything is opened or written: one per input,
// each with its output name in the folder; two inputs that would give one name, or an
// output that is another job's input, refuse the whole batch.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "encode/BatchJob.h"

namespace PcmHost {

// The folder named by --output-dir, or by -o as DIR/ or an existing folder; "" for none.
std::string OutputFolder(const EncodeOptions& options);

// The jobs, or nothing after printing why the command line cannot run (a usage error).
std::optional<std::vector<BatchJob>> PlanBatch(const EncodeOptions& options);

// The folder the outputs go to, "" for none; made when missing. False after printing
// why it cannot be.
bool PrepareOutputFolder(const std::string& folder);
// What PrepareOutputFolder would answer, found without making anything (--dry-run):
// the folder, or the nearest of its parents that exists, must be a folder.
bool CheckOutputFolder(const std::string& folder);

}  // namespace PcmHost
