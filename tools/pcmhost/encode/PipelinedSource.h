// A source read ahead on a thread of its own, so that decoding and converting the next
// blocks overlaps the codec writing the last. What waits between the two is bounded: a
// few blocks, recycled, never more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "encode/AudioSource.h"

namespace PcmHost {

class PipelinedSource final : public AudioSource {
public:
    // Reads input on the thread in blocks of at least blockBytes (whole reads of the
    // size a reader asks for, so that its reads come back as full as they would from
    // input); at most `blocks` are read ahead. input must not block without end: a
    // read on the thread sees no interrupt.
    PipelinedSource(std::unique_ptr<AudioSource> input, std::size_t readBytes,
                    std::size_t blockBytes = 256 * 1024, std::size_t blocks = 3);
    ~PipelinedSource() override;
    PipelinedSource(const PipelinedSource&) = delete;
    PipelinedSource& operator=(const PipelinedSource&) = delete;

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override;
    // A view of the block read ahead, without a copy.
    std::span<const std::uint8_t> Next(std::uint8_t* scratch, std::size_t capacity) override;
    std::optional<std::uint64_t> TotalBytes() const override { return input->TotalBytes(); }
    bool Decoded() const override { return input->Decoded(); }
    std::string Encoding() const override { return input->Encoding(); }
    std::optional<std::uint32_t> QuantisedFromBits() const override {
        return input->QuantisedFromBits();
    }
    // These stop the thread first: they describe input once its reading is over.
    std::uint64_t DroppedBytes() const override;
    std::vector<std::string> Warnings() const override;
    std::string LossCause() const override;

private:
    void Work(std::size_t blockBytes);
    // Ends the thread; the blocks already read stay to be handed out.
    void Stop() const;

    std::unique_ptr<AudioSource> input;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> ready;   // read ahead, in order
    std::vector<std::vector<std::uint8_t>> spare;  // handed out and back, to refill
    std::vector<std::uint8_t> current;             // the block being handed out
    std::size_t currentStart = 0;
    bool ended = false;  // the thread reads no more
    mutable bool stopping = false;
    std::exception_ptr failure;  // why the thread stopped early
    mutable std::thread worker;
};

}  // namespace PcmHost
