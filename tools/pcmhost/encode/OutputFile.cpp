#include "encode/OutputFile.h"
#include "core/TemporaryFiles.h"
#include "core/Translation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "encode/FileAliasing.h"
#include "encode/Interrupt.h"

namespace PcmHost {

std::string ErrnoText(int error) { return std::system_category().message(error); }

namespace {

constexpr const char* kTemporarySuffix = ".pcmhost-XXXXXX.wav";
constexpr int kTemporaryExtensionLength = 4;  // ".wav", which the codec keeps as it is

std::string NameForMessages(const std::string& destination) {
    return destination == "-" ? std::string(Tr("standard output")) : destination;
}

// Whether status is that of the file on descriptor 1.
bool IsStandardOutput(const struct stat& status) {
    struct stat standardOutput {};
    return fstat(STDOUT_FILENO, &standardOutput) == 0 && status.st_dev == standardOutput.st_dev &&
           status.st_ino == standardOutput.st_ino;
}

// Moves from to the name to unless to exists (EEXIST). Returns 0 or errno. Where the
// file system has no RENAME_NOREPLACE, a hard link claims the name just as atomically;
// *neitherWay is set when it has no hard links either (FAT, many FUSE file systems).
int MoveWithoutReplacing(const std::string& from, const std::string& to, bool* neitherWay) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (link(from.c_str(), to.c_str()) != 0) {
        *neitherWay = errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS;
        return errno;
    }
    if (unlink(from.c_str()) != 0) {
        // The result is in place under both names; the temporary one is only clutter.
    }
    return 0;
}

std::string SignalText(int signalNumber) {
    return TrFormat("interrupted ({1})", {strsignal(signalNumber)});
}

// The process's umask. umask(2) reads it only by setting it, and two threads that each
// clear it and put back what they read can leave it cleared for good: the batch's
// workers prepare their outputs at once. The kernel shows it in /proc without a change;
// where that is missing, the clear-and-restore pair is at least never run twice at once.
mode_t CreationMask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    static std::mutex exclusive;
    const std::lock_guard lock(exclusive);
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A new file gets the mode that open(2) would give it; a replaced one keeps its own
// mode and, where allowed, its owner.
void TakeMode(int descriptor, const std::string& target) {
    struct stat status {};
    if (stat(target.c_str(), &status) == 0) {
        fchmod(descriptor, status.st_mode & 07777);
        if (fchown(descriptor, status.st_uid, status.st_gid) != 0) {
            // Only the owner's group or root may give the file away; it stays ours.
        }
        return;
    }
    fchmod(descriptor, 0666 & ~CreationMask());
}

int CreateTemporary(const std::string& pattern, std::string* path) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = mkostemps(name.data(), kTemporaryExtensionLength, O_CLOEXEC);
    if (descriptor >= 0) *path = name.data();
    return descriptor;
}

// How often a wait that nothing else ends looks at a signal or a cancellation.
constexpr int kStopPollMilliseconds = 20;

bool Cancelled(const std::atomic<bool>* cancelled) {
    return cancelled != nullptr && cancelled->load();
}

// Waits until the descriptor takes bytes again (or a signal came). With cancelled it
// looks at the flag now and then: false with errno ECANCELED once it is set.
bool WaitWritable(int descriptor, const std::atomic<bool>* cancelled) {
    pollfd entry{descriptor, POLLOUT, 0};
    if (cancelled == nullptr) return poll(&entry, 1, -1) >= 0 || errno == EINTR;
    for (;;) {
        if (cancelled->load()) {
            errno = ECANCELED;
            return false;
        }
        const int ready = poll(&entry, 1, kStopPollMilliseconds);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Copies the bytes of from between start and end to the descriptor to; *copied is
// where the copy got to. Returns 0 or errno. sendfile(2) into a pipe lends it the
// file's pages instead of copying them; withoutLending copies, for a file whose sent
// part is punched out afterwards, which would zero a page the pipe still holds.
// With stopOnSignal any interrupting signal ends the copy (EINTR), also one that came
// while a write went on after a part of it: the job's input has a known end, so the
// signal never was the end of its input. A set *cancelled ends it with ECANCELED.
struct CopyWay {
    bool withoutLending = false;
    bool stopOnSignal = false;
    const std::atomic<bool>* cancelled = nullptr;
};

int CopyRange(int from, int to, off_t start, off_t end, off_t* copied, CopyWay way = {}) {
    const off_t size = end;
    off_t offset = start;
    bool useSendfile = !way.withoutLending;
    std::vector<char> buffer;
    while (offset < size) {
        if (way.stopOnSignal && InterruptSignal() != 0) return EINTR;
        if (Cancelled(way.cancelled)) return ECANCELED;
        const auto chunk = static_cast<std::size_t>(std::min<off_t>(size - offset, off_t{1} << 30));
        ssize_t moved = -1;
        if (useSendfile) {
            moved = sendfile(to, from, &offset, chunk);
            if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
                useSendfile = false;
                continue;
            }
        } else {
            buffer.resize(1 << 20);
            const ssize_t got = pread(from, buffer.data(), std::min(chunk, buffer.size()), offset);
            if (got <= 0) return got == 0 ? EIO : errno;
            moved = write(to, buffer.data(), static_cast<std::size_t>(got));
            if (moved > 0) offset += moved;
        }
        *copied = offset;
        if (moved < 0) {
            // A signal that asked the job to stop ends a copy into a reader that stalls.
            if (errno == EINTR) {
                if (InterruptSignal() != 0) return EINTR;
                continue;
            }
            if (errno == EAGAIN && WaitWritable(to, way.cancelled)) continue;
            return errno;
        }
        if (moved == 0) return EIO;
    }
    return 0;
}

// How much of the file a stream destination received, in every line about a stream
// that stopped midway.
std::string ReceivedPart(const std::string& shown, std::uint64_t received, std::uint64_t total) {
    return TrFormat("{1} received {2} of {3} bytes, not a whole file",
                    {shown, std::to_string(received), std::to_string(total)});
}

// A stream destination whose reader went away while an interrupting signal is pending
// or recorded stopped for the signal: the same Ctrl-C may have ended the reader (the
// next program of a pipeline) before the job took the signal. A full disk or an I/O
// error stays what it is.
int SettledCause(int failure) {
    if ((failure == EPIPE || failure == ECONNRESET) && SettledInterruptSignal() != 0) return EINTR;
    return failure;
}

// The one line for a stream destination that took only part of the file: the signal
// (EINTR) or the cause, then how much it received.
std::string StoppedStreamLine(int failure, const std::string& shown, std::uint64_t received,
                              std::uint64_t total) {
    const std::string why = failure == EINTR
                                ? SignalText(InterruptSignal())
                                : TrFormat("cannot write {1}: {2}", {shown, ErrnoText(failure)});
    return why + "; " + ReceivedPart(shown, received, total);
}

// What a copy of the finished file out to its destination ended with, for the message:
// "" when every byte (and with sync, the disk) took it. *interrupted is set when a
// signal stopped it.
std::string CopyProblem(int failure, int out, off_t copied, off_t total, bool sync,
                        const std::string& shown, bool* interrupted) {
    failure = SettledCause(failure);
    if (failure != 0) {
        *interrupted = failure == EINTR;
        return StoppedStreamLine(failure, shown, static_cast<std::uint64_t>(copied),
                                 static_cast<std::uint64_t>(total));
    }
    if (sync && fdatasync(out) != 0 && errno != EINVAL && errno != EROFS) {
        return TrFormat("cannot write {1} to the disk: {2}", {shown, ErrnoText(errno)});
    }
    return "";
}

// Writes count bytes to the descriptor to; *done is how many it took. Returns 0 or
// errno (EINTR: a signal asked the job to stop; ECANCELED: *cancelled was set).
int WriteAll(int to, const std::uint8_t* bytes, std::size_t count, std::size_t* done,
             const std::atomic<bool>* cancelled) {
    *done = 0;
    while (*done < count) {
        const ssize_t moved = write(to, bytes + *done, count - *done);
        if (moved > 0) {
            *done += static_cast<std::size_t>(moved);
            continue;
        }
        if (moved < 0 && errno == EINTR) {
            if (InterruptSignal() != 0) return EINTR;
            continue;
        }
        if (moved < 0 && errno == EAGAIN && WaitWritable(to, cancelled)) continue;
        return moved < 0 ? errno : EIO;
    }
    return 0;
}

// The whole file a header describes: its RIFF size + 8.
std::uint64_t FileBytesOf(const std::uint8_t (&header)[kWaveHeaderBytes]) {
    return (std::uint64_t{header[4]} | std::uint64_t{header[5]} << 8 |
            std::uint64_t{header[6]} << 16 | std::uint64_t{header[7]} << 24) +
           8;
}

}  // namespace

// A signal that arrives just before a blocking open(2) would never end that wait: the
// open is tried without blocking until a reader comes or a signal has asked the job to
// stop.
int OpenWaitingForReader(const std::string& path, int flags, mode_t mode,
                         const std::atomic<bool>* cancelled) {
    for (;;) {
        const int out =
            open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags, mode);
        if (out >= 0 && cancelled != nullptr) return out;
        if (out >= 0) {
            const int status = fcntl(out, F_GETFL);
            if (status < 0 || fcntl(out, F_SETFL, status & ~O_NONBLOCK) != 0) {
                const int cause = errno;
                close(out);
                errno = cause;
                return -1;
            }
            return out;
        }
        if (errno != ENXIO) return -1;  // ENXIO: a FIFO without a reader
        if (InterruptSignal() != 0) {
            errno = EINTR;
            return -1;
        }
        if (Cancelled(cancelled)) {
            errno = ECANCELED;
            return -1;
        }
        poll(nullptr, 0, kStopPollMilliseconds);
    }
}

bool OutputFile::IsStream(const std::string& destination) {
    struct stat status {};
    if (destination == "-") return true;
    if (stat(destination.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
    return !S_ISREG(status.st_mode) || IsStandardOutput(status);
}

std::string OutputFile::Classify(const std::string& destination, bool force, bool* streamed,
                                 bool* sharesStandardOutput) {
    *streamed = false;
    *sharesStandardOutput = false;
    struct stat status {};
    if (destination == "-") {
        *streamed = true;
        *sharesStandardOutput = true;
    } else if (stat(destination.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return TrFormat("cannot write {1}: {2}", {destination, ErrnoText(EISDIR)});
        // Standard output by a name (/dev/stdout) is written as "-" is, through
        // descriptor 1, whatever file the shell opened there and however.
        *sharesStandardOutput = IsStandardOutput(status);
        if (!S_ISREG(status.st_mode) || *sharesStandardOutput) {
            *streamed = true;
        } else if (!force) {
            return TrFormat("{1} exists; pass -f (--force) to replace it", {destination});
        }
    } else if (errno != ENOENT) {
        return TrFormat("cannot write {1}: {2}", {destination, ErrnoText(errno)});
    }
    return {};
}

std::string OutputFile::CheckWithoutWriting(const std::string& destination, bool force,
                                            bool folderMadeFirst, bool* sharesStandardOutput) {
    bool streamed = false;
    if (std::string problem = Classify(destination, force, &streamed, sharesStandardOutput);
        !problem.empty()) {
        return problem;
    }
    // Where Prepare would create the temporary file: a stream's is in the temporary folder.
    std::filesystem::path folder = TemporaryFolder();
    if (!streamed) {
        std::string target;
        std::string problem;
        if (!FollowLinks(destination, &target, &problem)) return problem;
        folder = std::filesystem::path(target).parent_path();
        if (folder.empty()) folder = ".";
        std::error_code error;
        while (folderMadeFirst && !std::filesystem::exists(folder, error) && folder != ".") {
            const std::filesystem::path parent = folder.parent_path();
            if (parent == folder) break;
            folder = parent.empty() ? std::filesystem::path(".") : parent;
        }
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return TrFormat("cannot create a file in {1} for {2}: {3}",
                        {folder.string(), NameForMessages(destination), ErrnoText(errno)});
    }
    return {};
}

std::unique_ptr<OutputFile> OutputFile::Prepare(const std::string& destination, bool force,
                                                std::string* error,
                                                const std::atomic<bool>* cancelled) {
    std::unique_ptr<OutputFile> output(new OutputFile);
    output->destination = destination;
    output->force = force;
    output->cancelled = cancelled;
    *error = Classify(destination, force, &output->streamed, &output->sharesStandardOutput);
    if (!error->empty()) return nullptr;

    std::string pattern;
    if (output->streamed) {
        pattern = (std::filesystem::path(TemporaryFolder()) / "pcmhost-XXXXXX.wav").string();
    } else {
        if (!FollowLinks(destination, &output->target, error)) return nullptr;
        pattern = output->target + kTemporarySuffix;
    }
    output->descriptor = CreateTemporary(pattern, &output->codecPath);
    if (output->descriptor < 0) {
        const std::filesystem::path folder = std::filesystem::path(pattern).parent_path();
        *error = TrFormat("cannot create a file in {1} for {2}: {3}",
                          {folder.empty() ? std::string(".") : folder.string(),
                           NameForMessages(destination), ErrnoText(errno)});
        return nullptr;
    }
    if (!output->streamed) TakeMode(output->descriptor, output->target);
    return output;
}

OutputFile::~OutputFile() {
    if (streamOut >= 0) {
        close(streamOut);
        if (streamOut == STDOUT_FILENO) open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    if (descriptor >= 0) close(descriptor);
    if (!committed && named) unlink(codecPath.c_str());
}

std::string OutputFile::ShownName() const { return NameForMessages(destination); }

std::string OutputFile::ReadBackPath() const {
    return named ? codecPath : "/proc/self/fd/" + std::to_string(descriptor);
}

void OutputFile::Unname() {
    if (streamed && named && unlink(codecPath.c_str()) == 0) named = false;
}

std::string OutputFile::Commit(bool sync, bool keepWhenTaken) {
    if (streamOut >= 0) return FinishStream(sync);
    if (streamed) return StreamOut(sync);
    if (sync && fdatasync(descriptor) != 0) {
        return TrFormat("cannot write {1} to the disk: {2}", {codecPath, ErrnoText(errno)});
    }
    const int closing = descriptor;
    descriptor = -1;
    if (close(closing) != 0)
        return TrFormat("closing {1} failed: {2}", {codecPath, ErrnoText(errno)});
    if (const std::string problem = MoveIntoPlace(keepWhenTaken); !problem.empty()) return problem;
    committed = true;
    if (!sync) return {};
    std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if (folder.empty()) folder = ".";
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || fsync(directory) != 0) {
        const int cause = errno;
        if (directory >= 0) close(directory);
        return TrFormat("{1} is in place, but its folder could not be synced: {2}",
                        {destination, ErrnoText(cause)});
    }
    if (close(directory) != 0) {
        return TrFormat("{1} is in place, but closing its folder failed: {2}",
                        {destination, ErrnoText(errno)});
    }
    return {};
}

std::string OutputFile::MoveIntoPlace(bool keepWhenTaken) {
    if (force) {
        if (rename(codecPath.c_str(), target.c_str()) == 0) return {};
        return TrFormat("cannot move {1} to {2}: {3}", {codecPath, target, ErrnoText(errno)});
    }
    bool neitherWay = false;
    const int cause = MoveWithoutReplacing(codecPath, target, &neitherWay);
    if (cause == 0) return {};
    // Looking for the name and then renaming would replace a file that appears between
    // the two, the very loss that a move without -f rules out; -f allows replacing.
    if (neitherWay && keepWhenTaken) {
        committed = true;  // the destructor must not remove what cannot be made again
        return TrFormat(
            "cannot move {1} to {2} without the risk of replacing a file that appears "
            "there: the file system has neither RENAME_NOREPLACE nor hard links ({3}); "
            "the complete recording is {1} (rename it, or encode with -f (--force))",
            {codecPath, target, ErrnoText(cause)});
    }
    if (neitherWay) {
        return TrFormat(
            "cannot move {1} to {2} without the risk of replacing a file that appears "
            "there: the file system has neither RENAME_NOREPLACE nor hard links ({3}); "
            "the result was removed (encode again with -f (--force) to move it by a "
            "plain rename)",
            {codecPath, target, ErrnoText(cause)});
    }
    if (cause != EEXIST) {
        return TrFormat("cannot move {1} to {2}: {3}", {codecPath, target, ErrnoText(cause)});
    }
    if (keepWhenTaken) {
        committed = true;  // the destructor must not remove what cannot be made again
        return TrFormat(
            "{1} appeared while the job ran and was kept; the complete recording is "
            "{2} (rename it to keep it)",
            {target, codecPath});
    }
    return TrFormat(
        "{1} appeared while the job ran and was kept; the result was removed (encode "
        "again with -f to replace it)",
        {target});
}

std::string OutputFile::StreamOut(bool sync) {
    const std::string shown = NameForMessages(destination);
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return TrFormat("cannot read {1} back: {2}", {codecPath, ErrnoText(errno)});
    std::string problem;
    const int out = OpenDestination(&problem);
    if (out < 0) return problem;
    off_t copied = 0;
    const int failure =
        CopyRange(descriptor, out, 0, status.st_size, &copied, CopyWay{.cancelled = cancelled});
    sent = static_cast<std::uint64_t>(copied);
    return CloseDestination(
        out, CopyProblem(failure, out, copied, status.st_size, sync, shown, &interrupted));
}

std::string OutputFile::CloseDestination(int out, std::string problem) {
    if (close(out) != 0 && problem.empty()) {
        problem =
            TrFormat("closing {1} failed: {2}", {NameForMessages(destination), ErrnoText(errno)});
    }
    // Descriptor 1 must stay taken, or the next file opened would become the output.
    if (out == STDOUT_FILENO) open("/dev/null", O_WRONLY | O_CLOEXEC);
    committed = problem.empty();
    return problem;
}

int OutputFile::OpenDestination(std::string* problem) {
    const int out =
        sharesStandardOutput ? STDOUT_FILENO : OpenWaitingForReader(destination, 0, 0, cancelled);
    if (out >= 0) return out;
    const int error = errno;
    const std::string shown = NameForMessages(destination);
    if (error == EINTR && InterruptSignal() != 0) {
        interrupted = true;
        *problem = TrFormat("{1} while {2} had no reader; nothing was written to it",
                            {SignalText(InterruptSignal()), shown});
    } else {
        *problem = TrFormat("cannot open {1}: {2}", {shown, ErrnoText(error)});
    }
    return -1;
}

std::string OutputFile::BeginStream(std::span<const std::uint8_t, kWaveHeaderBytes> header) {
    const std::string shown = NameForMessages(destination);
    std::string problem;
    const int out = OpenDestination(&problem);
    if (out < 0) return problem;
    streamOut = out;
    std::copy(header.begin(), header.end(), sentHeader);
    std::size_t done = 0;
    const int failure =
        SettledCause(WriteAll(out, sentHeader, sizeof sentHeader, &done, cancelled));
    sent = done;
    if (failure == EINTR) return {};  // the job sees the signal and ends
    if (failure != 0) return StoppedStreamLine(failure, shown, sent, FileBytesOf(sentHeader));
    return {};
}

std::string OutputFile::SendWritten() {
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return TrFormat("cannot read {1} back: {2}", {codecPath, ErrnoText(errno)});
    if (static_cast<std::uint64_t>(status.st_size) <= sent) return {};
    off_t reached = static_cast<off_t>(sent);
    const int failure = SettledCause(
        CopyRange(descriptor, streamOut, reached, status.st_size, &reached,
                  CopyWay{.withoutLending = true, .stopOnSignal = true, .cancelled = cancelled}));
    sent = static_cast<std::uint64_t>(reached);
    // What was sent is not read again: TMPDIR gets it back. The first block stays, for
    // the header the codec writes last, and a file system without holes keeps it all.
    constexpr std::uint64_t kKeptBytes = 4096;
    const std::uint64_t releasable = sent / kKeptBytes * kKeptBytes;
    const std::uint64_t from = std::max(released, kKeptBytes);
    if (releasable > from &&
        fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(releasable - from)) == 0) {
        released = releasable;
    }
    if (failure == 0 || (failure == EINTR && InterruptSignal() != 0)) return {};
    return StoppedStreamLine(failure, NameForMessages(destination), sent, FileBytesOf(sentHeader));
}

std::string OutputFile::StreamedHeaderProblem() const {
    if (streamOut < 0) return {};
    std::uint8_t written[kWaveHeaderBytes] = {};
    if (pread(descriptor, written, sizeof written, 0) != static_cast<ssize_t>(sizeof written)) {
        return TrFormat("cannot read {1} back: {2}", {codecPath, ErrnoText(errno)});
    }
    if (std::memcmp(written, sentHeader, sizeof written) == 0) return {};
    return TrFormat(
        "the header streamed to {1} differs from the codec's own; {1} received {2} bytes "
        "that are not the file the codec wrote",
        {NameForMessages(destination), std::to_string(sent)});
}

std::string OutputFile::FinishStream(bool sync) {
    const std::string shown = NameForMessages(destination);
    const int out = streamOut;
    streamOut = -1;
    std::string problem;
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        problem = TrFormat("cannot read {1} back: {2}", {codecPath, ErrnoText(errno)});
    } else {
        off_t reached = static_cast<off_t>(sent);
        const int failure = CopyRange(descriptor, out, reached, status.st_size, &reached,
                                      CopyWay{.stopOnSignal = true, .cancelled = cancelled});
        sent = static_cast<std::uint64_t>(reached);
        problem = CopyProblem(failure, out, reached, status.st_size, sync, shown, &interrupted);
    }
    return CloseDestination(out, std::move(problem));
}

std::string OutputFile::LeftAs() const {
    const std::string shown = NameForMessages(destination);
    if (streamOut < 0 && sent == 0) return TrFormat("{1} was left as it was", {shown});
    return ReceivedPart(shown, sent, FileBytesOf(sentHeader));
}

std::string OutputFile::WriteFailureCause() {
    if (descriptor < 0) return {};
    // A failed write-back shows here; a full disk or a quota shows in a write.
    if (fdatasync(descriptor) != 0 && errno != EINVAL) return ErrnoText(errno);
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return ErrnoText(errno);
    static const char zeros[1 << 16] = {};
    off_t at = status.st_size;
    int cause = 0;
    for (int attempt = 0; attempt < 16 && cause == 0; ++attempt) {
        const ssize_t written = pwrite(descriptor, zeros, sizeof zeros, at);
        if (written < 0) {
            if (errno != EINTR) cause = errno;
        } else {
            at += written;
        }
    }
    if (ftruncate(descriptor, status.st_size) != 0) {
        // The job fails and the file is removed either way.
    }
    return cause != 0 ? ErrnoText(cause) : std::string();
}

}  // namespace PcmHost
