// What pcmhost settles before it opens anything: a program started with a standard
// descriptor closed would hand that number to the next file it opens, and log lines
// meant for the terminal would land in the output; a reader that goes away must not
// kill a job that is writing a file.
#pragma once

#include <string>

namespace PcmHost {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, and ignores
// SIGPIPE (a write to a closed pipe then fails with EPIPE instead).
void PrepareProcess();

// Whether the standard descriptor (0, 1 or 2) was closed when PrepareProcess ran: it
// holds /dev/null now, and what is written there reaches no one.
bool WasClosedAtStart(int standardDescriptor);

// The standard descriptor, closed when PrepareProcess ran, that path names through
// the descriptor links (/dev/stdout, /dev/fd/N, /proc/self/fd/N, a link to one of
// them), or -1. Such a name leads to the /dev/null that holds the number now, so what
// is written there would reach no one, although /dev/null itself is a destination.
int ClosedStandardDescriptorNamed(const std::string& path);

// Flushes standard output. False when anything written there is lost (a full disk, a
// reader that went away); the first such failure's cause is kept for the run's end.
bool FlushStandardOutput();

// At the end of a run: what a command printed (a summary, a JSON document, a report)
// must have reached standard output, or the run did not do what it says. Flushes it;
// when anything was lost (a full disk, an I/O error), prints that once with the
// operating system's text and returns 1 in place of status 0. Other statuses stay, and
// so does the status when the reader went away (EPIPE): it took what it wanted.
int FinishStandardOutput(int status);

}  // namespace PcmHost
