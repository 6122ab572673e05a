// Where a finished encode goes. The codec writes a temporary file, and the destination
// changes only when the job has read that file back and found it complete: a failed,
// refused or killed job leaves the destination as it was.
//
// A regular destination (or a missing one) gets a temporary file beside it, named
// "NAME.pcmhost-XXXXXX.wav" after the destination's file name, which is moved into
// place; a symbolic link is followed, so its target is replaced and the link stays.
// Without force the move never replaces a file: a name that appeared while the job
// ran (another program's file, another job's result) stays, and the job fails.
// Destinations that exist and are no regular file (standard output, a FIFO, a
// character device), and the file on descriptor 1 by any name, are streams: they get
// a nameless temporary file in TMPDIR whose finished bytes are copied into them at the
// end, through descriptor 1 when they are standard output. When the host knows the
// final header before the first sample (BeginStream), a stream gets that header at
// once and the codec's bytes as they reach the temporary file, whose sent part is
// given back to TMPDIR; at the end the codec's own header must equal the one sent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace PcmHost {

// The codec's header: RIFF, fmt and the data chunk's head.
inline constexpr std::uint64_t kWaveHeaderBytes = 44;
// The header's 32-bit sizes end at a stream position of 2^32 - 1.
inline constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - kWaveHeaderBytes;

class OutputFile {
public:
    // "-" is standard output. An existing regular file is replaced only when force is
    // set. Returns null with *error set to one line for the user.
    //
    // cancelled, when given, lets another thread stop the wait for a FIFO's reader and
    // the writes into a reader that stalls, apart from pcmhost's signals: a host whose
    // output is committed on a thread it does not own (a GStreamer sink's streaming
    // thread) sets it from the thread that stops the job. The call then fails with
    // "Operation canceled". It must outlive the OutputFile.
    static std::unique_ptr<OutputFile> Prepare(const std::string& destination, bool force,
                                               std::string* error,
                                               const std::atomic<bool>* cancelled = nullptr);
    // What Prepare would answer, found without creating anything (encode --dry-run):
    // "" or the line Prepare would fail with. With folderMadeFirst (a batch makes its
    // output folder), a folder that does not exist yet counts as made where its nearest
    // existing parent allows it. *sharesStandardOutput: whether the destination is the
    // file on descriptor 1.
    static std::string CheckWithoutWriting(const std::string& destination, bool force,
                                           bool folderMadeFirst, bool* sharesStandardOutput);
    // Whether destination is "-", the file on descriptor 1, or an existing file that is
    // no regular file and no folder: it receives the finished bytes as they are, under
    // its own name.
    static bool IsStream(const std::string& destination);
    // Removes the temporary file unless the job was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The name the codec is given to write.
    const std::string& CodecPath() const { return codecPath; }
    // A name that reads the temporary file back, also once it has lost its name.
    std::string ReadBackPath() const;
    // The destination as the user named it.
    const std::string& Destination() const { return destination; }
    // The destination for messages: "standard output" for "-".
    std::string ShownName() const;
    bool Streamed() const { return streamed; }
    // Whether the destination is the file on descriptor 1: the summary line must not go
    // there too.
    bool SharesStandardOutput() const { return sharesStandardOutput; }

    // Once the codec holds the file open: a streamed output's temporary file needs no
    // name, and without one nothing is left behind however the process ends.
    void Unname();
    // Moves the finished file into place (or copies it out). With sync, the data
    // reaches the disk before the rename and the rename reaches it before this
    // returns. Returns "" or one line saying what failed.
    //
    // Without force, a destination that appeared since Prepare is kept. With
    // keepWhenTaken (the audio cannot be produced again: it came from a stream) the
    // finished file then stays under its temporary name, which the line names;
    // otherwise it is removed.
    std::string Commit(bool sync, bool keepWhenTaken);
    // Whether the commit stopped because an interrupting signal arrived while it
    // waited for or wrote to a streamed destination.
    bool Interrupted() const { return interrupted; }
    // A streamed destination whose final header is known: opens it and writes header.
    // Returns "" or one line saying what failed; Interrupted() tells a signal that
    // ended the wait for a FIFO's reader.
    std::string BeginStream(std::span<const std::uint8_t, kWaveHeaderBytes> header);
    // After BeginStream: copies what the codec has written beyond what was sent.
    // Returns "" or one line: why the destination took no more and how much it got.
    std::string SendWritten();
    bool StreamsAtOnce() const { return streamOut >= 0; }
    // After the codec finished: "" when its header equals the one sent, else a line
    // that says they differ.
    std::string StreamedHeaderProblem() const;
    // "NAME was left as it was", or, once bytes were sent, how many reached it.
    std::string LeftAs() const;
    // Whether a streamed destination received part of the file and not all of it.
    bool PartlySent() const { return sent > 0 && !committed; }
    // Why writing the temporary file fails, in the operating system's words, found by
    // asking the file itself; "" when it takes writes again.
    std::string WriteFailureCause();

private:
    OutputFile() = default;
    // The destination's kind as Prepare sees it: "" or why it cannot be written.
    static std::string Classify(const std::string& destination, bool force, bool* streamed,
                                bool* sharesStandardOutput);
    // Opens a streamed destination (descriptor 1 for standard output); -1 with *problem
    // set when it cannot be, Interrupted() when a signal ended the wait for a reader.
    int OpenDestination(std::string* problem);
    std::string StreamOut(bool sync);
    // Sends the rest, compares the codec's header with the one sent, closes.
    std::string FinishStream(bool sync);
    // Ends writing to the destination: closes it, and keeps descriptor 1 taken.
    std::string CloseDestination(int out, std::string problem);
    std::string MoveIntoPlace(bool keepWhenTaken);

    std::string destination;
    std::string target;     // the file a rename replaces (the link's target for a link)
    std::string codecPath;  // the temporary file
    int descriptor = -1;    // the temporary file, held open for the whole job
    bool streamed = false;
    bool force = false;
    bool sharesStandardOutput = false;
    bool named = true;
    bool committed = false;  // also when the finished file is kept under its own name
    bool interrupted = false;
    const std::atomic<bool>* cancelled = nullptr;
    // BeginStream's destination, the header it was sent and the bytes sent so far (also
    // by the copy of the finished file, which comes after anything asks LeftAs).
    int streamOut = -1;
    std::uint8_t sentHeader[kWaveHeaderBytes] = {};
    std::uint64_t sent = 0;
    std::uint64_t released = 0;  // the temporary file's bytes given back below this
};

// The text of errno for messages.
std::string ErrnoText(int error);

// Opens path for writing, with flags beside O_WRONLY (O_CREAT and mode for a file that
// may not exist). A FIFO's open waits for a reader, until a signal has asked the job to
// stop, also one that came before the wait began: -1 with errno EINTR then; or until
// *cancelled is set: -1 with errno ECANCELED. With cancelled the descriptor stays
// non-blocking, so that its writer can wait for room and the cancellation together.
int OpenWaitingForReader(const std::string& path, int flags = 0, mode_t mode = 0,
                         const std::atomic<bool>* cancelled = nullptr);

}  // namespace PcmHost
