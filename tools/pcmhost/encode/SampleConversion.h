// The steps that fit audio to another format before the codec sees it: integer PCM to
// floating point and back, channel mixing and sample-rate conversion. Samples in
// floating point are interleaved and full scale is 1.0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "encode/AudioSource.h"

namespace PcmHost {

// A resampler that cannot be created or fails; the text is one line for the user. To
// the job it is one more way in which the source cannot be read.
class ConversionError : public SourceError {
public:
    using SourceError::SourceError;
};

// Integer PCM of `bits` (8, 16, 24, 32) as WAV stores it, to floating point.
void UnpackSamples(const std::uint8_t* bytes, std::size_t samples, std::uint32_t bits, double* out);

// Stereo to mono takes the mean of the two channels (no loss of level for audio that
// is the same on both); mono to stereo puts the one channel on both. The other cases
// copy. out holds frames * to samples.
void MixChannels(const double* in, std::size_t frames, std::uint32_t from, std::uint32_t to,
                 double* out);

// Floating point to integer PCM of a given size, rounded to the nearest step and
// clipped to full scale; with dither, triangular (TPDF) noise of one step either way
// is added first, which turns the rounding error into steady noise instead of
// distortion that follows the signal.
class Quantiser {
public:
    Quantiser(std::uint32_t bits, bool dither, std::uint64_t seed = 0x9E3779B97F4A7C15u);

    // Writes samples as WAV stores them; returns the position after the last byte.
    std::uint8_t* Pack(const double* in, std::size_t samples, std::uint8_t* out);
    // Samples so far that lay beyond full scale and were clipped.
    std::uint64_t ClippedSamples() const { return clipped; }

private:
    // Samples quantised at a time, and of noise made at a time.
    static constexpr std::size_t kBlock = 256;
    // Independent generators side by side, one per vector lane.
    static constexpr std::size_t kLanes = 16;

    // Triangular noise of one step either way for the next kBlock samples.
    void FillNoise();
    // Quantises count (at most kBlock) samples of in, adding noise, into steps;
    // returns how many clipped.
    std::uint64_t Quantise(const double* in, const double* noise, std::int32_t* steps,
                           std::size_t count) const;

    std::uint32_t bytes;
    double scale;
    bool dither;
    std::array<std::uint32_t, kLanes> lanes{};
    // The noise is used sample by sample across calls, so that how the samples are
    // split between calls does not change the bytes.
    std::array<double, kBlock> noise{};
    std::size_t noiseUsed = kBlock;
    std::uint64_t clipped = 0;
};

// A stream sample-rate converter at the very-high-quality recipe, interleaved.
class Resampler {
public:
    // threads: with 2 or more, each channel is converted on a thread of its own.
    Resampler(std::uint32_t fromRate, std::uint32_t toRate, std::uint32_t channels,
              std::uint32_t threads = 1);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts frames of in and appends what is ready to out (with channel threads and
    // no other work, what the block before became: the threads work on meanwhile).
    // Throws ConversionError.
    // alongside: other work to run meanwhile, on a channel's thread when there is one,
    // so that it costs no hand-over of its own; it must not touch in or out.
    void Process(const double* in, std::size_t frames, std::vector<double>& out,
                 const std::function<void()>& alongside = {});
    // The same for frames of integer PCM of `bits` as WAV stores it, unpacked by the
    // channel threads when there are any, each its own channel: the bytes must stay
    // as they are until the next call of Process, ProcessPacked or Flush returns.
    void ProcessPacked(const std::uint8_t* bytes, std::uint32_t bits, std::size_t frames,
                       std::vector<double>& out, const std::function<void()>& alongside = {});
    // At the end of the input: appends what the converter still holds.
    void Flush(std::vector<double>& out, const std::function<void()>& alongside = {});
    // Whether the channels are converted on threads of their own.
    bool ConvertsChannelsApart() const;

    // The frames that a whole input of `frames` frames becomes.
    static std::uint64_t OutputFrames(std::uint64_t frames, std::uint32_t fromRate,
                                      std::uint32_t toRate);

private:
    // A block of input: interleaved floating point, or integer PCM; neither at the end.
    struct Block {
        const double* samples = nullptr;
        const std::uint8_t* bytes = nullptr;
        std::uint32_t bits = 0;
        std::size_t frames = 0;
    };
    void Run(const Block& block, std::vector<double>& out, const std::function<void()>& alongside);
    // With channel threads: waits for the block in flight; rethrows what they threw.
    void WaitForChannels();
    // Waits for the block in flight and appends its frames to out.
    void FinishBlock(std::vector<double>& out);

    struct State;
    std::unique_ptr<State> state;
    std::uint32_t channels;
    double ratio;
};

}  // namespace PcmHost
