/*
 * Reads an AudioSource on a worker thread and hands its bytes to a consumer through a fixed set of
 * recycled buffers. Work takes a buffer from spare, fills it and queues it on ready; Next moves
 * the front one into current, returns views of it and gives it back to spare once used up. The
 * mutex guards both queues and the stopping, ended and failure state, while current and
 * currentStart belong to the consumer and need no lock.
 */
#include "encode/PipelinedSource.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <cstring>

#include "encode/Interrupt.h"

namespace PcmHost {

PipelinedSource::PipelinedSource(std::unique_ptr<AudioSource> source, std::size_t readBytes,
                                 std::size_t blockBytes, std::size_t blocks)
    : input(std::move(source)) {
    format = input->Format();
    name = input->Name();
    speakers = input->Speakers();
    const std::size_t frameBytes = format.FrameBytes();
    // Whole reads of readBytes, whole frames each, per block.
    const std::size_t read = std::max(frameBytes, readBytes - readBytes % frameBytes);
    // Rounds up to whole reads: with 6-byte frames, readBytes 4096 gives reads of 4092, and 262144
    // block bytes become 65 reads, 265980 bytes.
    const std::size_t block = std::max<std::size_t>(1, (blockBytes + read - 1) / read) * read;
    // These empty vectors are the read-ahead limit; with none, the worker would wait forever.
    spare.resize(std::max<std::size_t>(blocks, 1));
    // Interrupts belong to the job's thread, whose reads they must stop.
    sigset_t all, previous;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so the block must precede the thread's
    // creation and the restore follow it.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    worker = std::thread([this, block] { Work(block); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

PipelinedSource::~PipelinedSource() { Stop(); }

void PipelinedSource::Stop() const {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    // The join waits out a Read in progress; joinable lets Stop run again.
    if (worker.joinable()) worker.join();
}

void PipelinedSource::Work(std::size_t blockBytes) {
    try {
        for (;;) {
            std::vector<std::uint8_t> block;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [this] { return stopping || !spare.empty(); });
                if (stopping) break;
                block = std::move(spare.back());
                spare.pop_back();
            }
            block.resize(blockBytes);
            // Read runs without the lock, so Next can take finished blocks meanwhile.
            const std::size_t got = input->Read(block.data(), block.size());
            block.resize(got);
            const std::lock_guard<std::mutex> lock(mutex);
            if (got == 0) break;
            ready.push_back(std::move(block));
            changed.notify_all();
        }
    } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
}

std::span<const std::uint8_t> PipelinedSource::Next(std::uint8_t*, std::size_t capacity) {
    const std::size_t wanted = capacity - capacity % format.FrameBytes();
    if (wanted == 0) return {};
    if (currentStart == current.size()) {
        std::unique_lock<std::mutex> lock(mutex);
        // Zero capacity means no block is held, as on the first call; pushing it would add a
        // buffer beyond the limit. Recycling here ends the life of views returned earlier.
        if (current.capacity() != 0) {
            current.clear();
            spare.push_back(std::move(current));
            current = {};
            changed.notify_all();
        }
        currentStart = 0;
        // The wait looks at the interrupt now and then: the signal reaches this thread,
        // not the condition.
        while (ready.empty() && !ended) {
            if (InterruptSignal() != 0) return {};
            changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (ready.empty()) {
            // A failure surfaces only after the blocks read before it, and once: later calls
            // return empty.
            if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
            return {};
        }
        current = std::move(ready.front());
        ready.pop_front();
    }
    const std::size_t bytes = std::min(wanted, current.size() - currentStart);
    const std::span<const std::uint8_t> view(current.data() + currentStart, bytes);
    currentStart += bytes;
    return view;
}

std::size_t PipelinedSource::Read(std::uint8_t* data, std::size_t capacity) {
    const std::span<const std::uint8_t> view = Next(data, capacity);
    if (!view.empty()) std::memcpy(data, view.data(), view.size());
    return view.size();
}

std::uint64_t PipelinedSource::DroppedBytes() const {
    Stop();
    return input->DroppedBytes();
}

std::vector<std::string> PipelinedSource::Warnings() const {
    Stop();
    return input->Warnings();
}

std::string PipelinedSource::LossCause() const {
    Stop();
    return input->LossCause();
}

}  // namespace PcmHost
