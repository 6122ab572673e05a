// Ctrl-C, SIGTERM and SIGHUP (a closed terminal) during an encode: the job stops
// reading and exits with the signal's status, instead of dying midway. What it leaves
// depends on its input (EncodeJob.h): a file with a known end is abandoned with the
// destination as it was; a stream's recording ends there and is committed whole.
#pragma once

namespace PcmHost {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP, without SA_RESTART so that a
// blocking read returns.
void InstallInterruptHandlers();
// Restores the default actions.
void RemoveInterruptHandlers();
// The signal that asked the job to stop, or 0.
int InterruptSignal();

}  // namespace PcmHost
