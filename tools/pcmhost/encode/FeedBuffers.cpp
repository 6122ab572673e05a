// The sample path: the source read buffer by buffer into EncodeSamples.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <span>

#include "core/Translation.h"
#include "encode/EncodeJob.h"
#include "encode/Interrupt.h"
#include "encode/OutputFile.h"

namespace PcmHost {

using Corvel::VResult;

namespace {

// A failure midway through a destination that streams at once says in the same line
// how much of the file it received.
std::string WithWhatWasSent(std::string line, const OutputFile& output) {
    if (output.StreamsAtOnce()) line += "; " + output.LeftAs();
    return line;
}

}  // namespace

void EncodeJob::SampleBuffer::FreeDeleter::operator()(void* memory) const { std::free(memory); }

std::optional<EncodeJob::SampleBuffer> EncodeJob::AllocateBuffer(std::uint32_t frameBytes) {
    // Whole frames per buffer: the codec writes whole samples of each buffer and
    // drops the rest, so a frame split across two buffers would lose bytes.
    const std::size_t capacity =
        std::max<std::size_t>(frameBytes, options.bufferBytes - options.bufferBytes % frameBytes);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t allocation = (capacity + page - 1) / page * page;
    void* memory = nullptr;
    if (posix_memalign(&memory, page, allocation) != 0) {
        PrintError(TrFormat("cannot allocate a buffer of {1} bytes: {2}",
                            {std::to_string(capacity), ErrnoText(ENOMEM)}));
        return std::nullopt;
    }
    SampleBuffer buffer;
    buffer.data.reset(static_cast<std::uint8_t*>(memory));
    buffer.capacity = capacity;
    return buffer;
}

EncodeJob::Fed EncodeJob::FeedBuffers(AudioSource& audio, const SampleBuffer& buffer) {
    const std::uint32_t frameBytes = audio.Format().FrameBytes();
    const std::uint64_t maxData = kMaxDataBytes - kMaxDataBytes % frameBytes;
    const std::optional<std::uint64_t> total = audio.TotalBytes();
    Fed fed;
    // A call that succeeds reports nothing, so one mark taken here shows the failing
    // call's reports, and the error service's lock stays out of the per-buffer path.
    const std::size_t mark = session.ReportMark();
    try {
        for (;;) {
            // A stream's source ends by itself at the signal, after what it holds.
            if (InterruptSignal() != 0 && !streamInput) break;
            const std::span<const std::uint8_t> block =
                audio.Next(buffer.data.get(), buffer.capacity);
            std::size_t bytes = block.size();
            if (bytes == 0) break;
            // Everything a header can describe is kept; the rest is not read, since an
            // endless input (a device, a pipe) would never let the job end.
            std::uint64_t beyond = 0;
            if (fed.delivered + bytes > maxData) {
                beyond = fed.delivered + bytes - maxData;
                bytes -= static_cast<std::size_t>(beyond);
            }
            if (bytes > 0) {
                const void* buffers[1] = {block.data()};
                const auto count = static_cast<std::uint32_t>(bytes);
                const VResult result = session.Codec().EncodeSamples(0, 0, buffers, &count);
                if (result != Corvel::kVResultOK) {
                    console.EndProgress();
                    const std::string lost = audio.LossCause();
                    PrintError(WithWhatWasSent(
                        session.FailureText(TrFormat("{1} failed", {"EncodeSamples"}), result,
                                            mark) +
                            WriteFailureCause() + (lost.empty() ? "" : "; " + lost),
                        *output));
                    return fed;
                }
                fed.delivered += bytes;
                if (output->StreamsAtOnce()) {
                    if (const std::string problem = output->SendWritten(); !problem.empty()) {
                        console.EndProgress();
                        PrintError(problem);  // it says how much was sent
                        return fed;
                    }
                }
                console.OnProgress(fed.delivered, total);
            }
            if (beyond != 0) {
                fed.atLimit = true;
                break;
            }
        }
    } catch (const SourceError& error) {
        console.EndProgress();
        PrintError(WithWhatWasSent(error.what(), *output));
        return fed;
    } catch (const std::bad_alloc&) {
        console.EndProgress();
        PrintError(
            WithWhatWasSent(TrFormat("out of memory while reading {1}", {audio.Name()}), *output));
        return fed;
    }
    console.EndProgress();
    fed.complete = true;
    fed.interruptSignal = SettledInterruptSignal();
    return fed;
}

std::string EncodeJob::WriteFailureCause() {
    const std::string cause = output->WriteFailureCause();
    return cause.empty() ? std::string()
                         : TrFormat("; writing {1}: {2}", {output->CodecPath(), cause});
}

}  // namespace PcmHost
