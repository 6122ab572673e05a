// Ctrl-C, SIGTERM and SIGHUP (a closed terminal) during an encode: the job stops
// reading, finishes the file it has written so far, moves it into place and exits with
// the signal's status, instead of leaving a file whose header was never written.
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
