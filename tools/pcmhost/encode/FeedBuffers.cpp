// The sample path: the source read buffer by buffer into EncodeSamples.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "encode/EncodeJob.h"
#include "encode/Interrupt.h"
#include "encode/OutputFile.h"

namespace PcmHost {

using Corvel::VResult;

void EncodeJob::SampleBuffer::FreeDeleter::operator()(void* memory) const { std::free(memory); }

std::optional<EncodeJob::SampleBuffer> EncodeJob::AllocateBuffer() {
    const std::uint32_t frameBytes = source->Format().FrameBytes();
    // Whole frames per buffer: the codec writes whole samples of each buffer and
    // drops the rest, so a frame split across two buffers would lose bytes.
    const std::size_t capacity =
        std::max<std::size_t>(frameBytes, options.bufferBytes - options.bufferBytes % frameBytes);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t allocation = (capacity + page - 1) / page * page;
    void* memory = nullptr;
    if (posix_memalign(&memory, page, allocation) != 0) {
        PrintError("cannot allocate a buffer of " + std::to_string(capacity) + " bytes");
        return std::nullopt;
    }
    SampleBuffer buffer;
    buffer.data.reset(static_cast<std::uint8_t*>(memory));
    buffer.capacity = capacity;
    return buffer;
}

EncodeJob::Fed EncodeJob::FeedBuffers(const SampleBuffer& buffer) {
    const std::uint32_t frameBytes = source->Format().FrameBytes();
    const std::uint64_t maxData = kMaxDataBytes - kMaxDataBytes % frameBytes;
    const std::optional<std::uint64_t> total = source->TotalBytes();
    Fed fed;
    // A call that succeeds reports nothing, so one mark taken here shows the failing
    // call's reports, and the error service's lock stays out of the per-buffer path.
    const std::size_t mark = session.ReportMark();
    for (;;) {
        if (InterruptSignal() != 0) break;
        std::span<const std::uint8_t> block;
        try {
            block = source->Next(buffer.data.get(), buffer.capacity);
        } catch (const SourceError& error) {
            console.EndProgress();
            PrintError(error.what());
            return fed;
        }
        const std::size_t bytes = block.size();
        if (bytes == 0) break;
        if (fed.delivered + bytes > maxData) {
            console.EndProgress();
            PrintError("the input is longer than the " + std::to_string(maxData) +
                       " data bytes that a WAV header can describe");
            return fed;
        }
        const void* buffers[1] = {block.data()};
        const auto count = static_cast<std::uint32_t>(bytes);
        const VResult result = session.Codec().EncodeSamples(0, 0, buffers, &count);
        if (result != Corvel::kVResultOK) {
            console.EndProgress();
            session.PrintCallFailure("EncodeSamples", result, mark);
            return fed;
        }
        fed.delivered += bytes;
        console.OnProgress(fed.delivered, total);
    }
    console.EndProgress();
    fed.complete = true;
    fed.interruptSignal = InterruptSignal();
    return fed;
}

}  // namespace PcmHost
