// pcmhost encode with several inputs: every input becomes <name>.wav in one folder,
// encoded by a pool of workers in this process, each worker with a codec of its own
// created from the module's one iterator. Each job is the single-file encode
// (EncodeJob.h), so a failed job leaves its destination as a lone encode would, and
// the others go on.
#pragma once

#include "encode/EncodeCommand.h"

namespace PcmHost {

// Several inputs, --output-dir or --json.
bool IsBatch(const EncodeOptions& options);
// Returns the exit status: 0 when every file was written, 1 when any failed, 2 for a
// usage error (nothing written), 128 + the signal when interrupted.
int RunBatch(const EncodeOptions& options);

}  // namespace PcmHost
