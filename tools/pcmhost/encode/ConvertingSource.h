// A source that delivers another source's audio fitted to a target format: channels
// mixed (a surround input downmixed, Downmix.h), rate converted, sample size changed,
// in that order, so that the rate converter works on no more channels than the output
// keeps.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encode/AudioSource.h"
#include "encode/ConversionRecord.h"
#include "encode/Downmix.h"
#include "encode/SampleConversion.h"
#include "encode/TaskThread.h"

namespace PcmHost {

struct ConversionSettings {
    // Triangular dither when the sample size shrinks; never when it grows or stays.
    bool dither = true;
    // Threads the conversion may keep busy, the reader's included: with 2 or more,
    // packing a block runs alongside converting the next; with 3 or more each
    // channel's rate conversion runs on a thread of its own, and packing on a thread
    // beside them when one is left (else on the last channel's).
    std::uint32_t threads = 1;
};

// What a source that reaches the codec as it is did to its samples: its floating-point
// samples rounded to integers, or nothing.
std::optional<ConversionRecord> UnconvertedRecord(const AudioSource& source);

class ConvertingSource final : public AudioSource {
public:
    // target's rate, bits (8, 16, 24, 32) and channels (1, 2). Throws ConversionError,
    // also for an input of more channels whose speakers cannot be downmixed.
    ConvertingSource(std::unique_ptr<AudioSource> input, const PcmFormat& target,
                     const ConversionSettings& settings);

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override;
    std::optional<std::uint64_t> TotalBytes() const override;
    std::uint64_t DroppedBytes() const override { return input->DroppedBytes(); }
    std::vector<std::string> Warnings() const override { return input->Warnings(); }
    bool Decoded() const override { return input->Decoded(); }
    std::string Encoding() const override { return input->Encoding(); }

    const PcmFormat& InputFormat() const { return input->Format(); }
    bool Resamples() const { return resampler != nullptr; }
    bool Dithers() const { return dithers; }
    // "5.1" when a surround input is downmixed, else "".
    const std::string& DownmixedLayout() const { return downmixedLayout; }
    // What this source does to its input, in the order it does it.
    ConversionRecord Record() const;
    // Safe to ask from another thread than the one reading.
    std::uint64_t ClippedSamples() const { return clipped.load(std::memory_order_relaxed); }

private:
    // Replaces pending with the next block's bytes, which may be none; false at the end.
    bool Refill(std::size_t wantedBytes);
    // Reads and converts one block of the input into `into`, which it replaces; false
    // at its end.
    // alongside: work to run meanwhile (ConvertingSource::Refill), run in any case.
    bool ConvertBlock(std::size_t wantedBytes, std::vector<double>& into,
                      const std::function<void()>& alongside = {});
    void Pack(const std::vector<double>& samples, std::vector<std::uint8_t>& bytes);

    std::unique_ptr<AudioSource> input;
    // Blocks of input bytes, used in turn: the rate converter's channel threads unpack
    // the one before while the next is read. They outlive the converter and its threads.
    std::array<std::vector<std::uint8_t>, 2> inputBlocks;
    std::size_t inputTurn = 0;
    std::optional<Downmix> downmix;  // for an input of more than two channels
    std::string downmixedLayout;
    std::unique_ptr<Resampler> resampler;
    bool dithers;
    Quantiser quantiser;
    std::vector<double> unpacked;
    std::vector<double> mixed;
    std::vector<double> converted;
    // With a packing thread, or the rate converter's channel threads, the block packed
    // meanwhile, from converted, into packed. The thread goes first, before what it
    // works on.
    std::vector<double> packing;
    std::vector<std::uint8_t> packed;
    bool packerBusy = false;
    std::unique_ptr<TaskThread> packer;
    // One block's output at most: a read takes from it and refills it only once it
    // is used up, so what waits here never grows with the stream.
    std::vector<std::uint8_t> pending;
    std::size_t pendingStart = 0;
    bool inputEnded = false;
    std::atomic<std::uint64_t> clipped{0};
};

}  // namespace PcmHost
