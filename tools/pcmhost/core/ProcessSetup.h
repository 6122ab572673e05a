// What pcmhost settles before it opens anything: a program started with a standard
// descriptor closed would hand that number to the next file it opens, and log lines
// meant for the terminal would land in the output; a reader that goes away must not
// kill a job that is writing a file.
#pragma once

namespace PcmHost {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, and ignores
// SIGPIPE (a write to a closed pipe then fails with EPIPE instead).
void PrepareProcess();

// Whether the standard descriptor (0, 1 or 2) was closed when PrepareProcess ran: it
// holds /dev/null now, and what is written there reaches no one.
bool WasClosedAtStart(int standardDescriptor);

}  // namespace PcmHost
