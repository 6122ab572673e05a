#include "encode/SampleConversion.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "core/Translation.h"
#include "encode/PcmSampleBytes.h"
#include "encode/TaskThread.h"

namespace PcmHost {

namespace {

constexpr double kLeftJustifiedScale = 2147483648.0;

}  // namespace

namespace {

// One loop per sample size, so that the size is no decision per sample; a sample
// every `stride` bytes.
template <std::uint32_t kWidth>
void UnpackWidth(const std::uint8_t* bytes, std::size_t samples, std::size_t stride, double* out) {
    for (std::size_t index = 0; index < samples; ++index) {
        out[index] = GetSample(bytes + index * stride, kWidth) / kLeftJustifiedScale;
    }
}

void UnpackStrided(const std::uint8_t* bytes, std::size_t samples, std::uint32_t bits,
                   std::size_t stride, double* out) {
    switch (bits / 8) {
    case 1: return UnpackWidth<1>(bytes, samples, stride, out);
    case 2: return UnpackWidth<2>(bytes, samples, stride, out);
    case 3: return UnpackWidth<3>(bytes, samples, stride, out);
    default: return UnpackWidth<4>(bytes, samples, stride, out);
    }
}

// Steps (the integer values at the target size) as WAV stores them.
template <std::uint32_t kWidth>
std::uint8_t* StoreSteps(const std::int32_t* steps, std::size_t count, std::uint8_t* out) {
    for (std::size_t index = 0; index < count; ++index) {
        const auto bitsOfValue = static_cast<std::uint32_t>(steps[index]);
        if constexpr (kWidth == 1) {
            out[index] = static_cast<std::uint8_t>(bitsOfValue ^ 0x80);
        } else {
            for (std::uint32_t byte = 0; byte < kWidth; ++byte) {
                out[index * kWidth + byte] = static_cast<std::uint8_t>(bitsOfValue >> (8 * byte));
            }
        }
    }
    return out + count * kWidth;
}

// Adding and taking away 1.5 * 2^52 rounds to the nearest integer (ties to even, as
// nearbyint does in the default mode) for any value below 2^51, without a call.
constexpr double kRoundingBias = 0x1.8p52;

// splitmix64: seeds for the lanes that differ however alike the seeds are.
std::uint64_t SplitMix(std::uint64_t& seed) {
    std::uint64_t value = (seed += 0x9E3779B97F4A7C15u);
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
    return value ^ (value >> 31);
}

}  // namespace

void UnpackSamples(const std::uint8_t* bytes, std::size_t samples, std::uint32_t bits,
                   double* out) {
    UnpackStrided(bytes, samples, bits, bits / 8, out);
}

void MixChannels(const double* in, std::size_t frames, std::uint32_t from, std::uint32_t to,
                 double* out) {
    if (from == 2 && to == 1) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            out[frame] = 0.5 * (in[2 * frame] + in[2 * frame + 1]);
        }
    } else if (from == 1 && to == 2) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            out[2 * frame] = in[frame];
            out[2 * frame + 1] = in[frame];
        }
    } else {
        std::copy(in, in + frames * from, out);
    }
}

Quantiser::Quantiser(std::uint32_t bits, bool withDither, std::uint64_t seed)
    : bytes(bits / 8), scale(std::ldexp(1.0, static_cast<int>(bits) - 1)), dither(withDither) {
    for (std::uint32_t& lane : lanes) {
        do {
            lane = static_cast<std::uint32_t>(SplitMix(seed));
        } while (lane == 0);  // the one state xorshift never leaves
    }
}

// xorshift32 in every lane: fast, vector code, and the same seed gives the same file
// every time. The two halves of a value are two uniform values, whose difference is
// triangular, in steps of 2^-16 of a step: finer than any rounding it hides.
void Quantiser::FillNoise() {
    std::array<std::uint32_t, kBlock> uniform;
    for (std::size_t start = 0; start < uniform.size(); start += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            std::uint32_t state = lanes[lane];
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            lanes[lane] = state;
            uniform[start + lane] = state;
        }
    }
    for (std::size_t index = 0; index < kBlock; ++index) {
        const auto high = static_cast<std::int32_t>(uniform[index] >> 16);
        const auto low = static_cast<std::int32_t>(uniform[index] & 0xFFFF);
        noise[index] = static_cast<double>(high - low) * 0x1.0p-16;
    }
    noiseUsed = 0;
}

std::uint64_t Quantiser::Quantise(const double* in, const double* withNoise, std::int32_t* steps,
                                  std::size_t count) const {
    const double highest = scale - 1.0;
    const double lowest = -scale;
    const auto rounded = [&](std::size_t index) {
        return (in[index] * scale + withNoise[index] + kRoundingBias) - kRoundingBias;
    };
    for (std::size_t index = 0; index < count; ++index) {
        steps[index] =
            static_cast<std::int32_t>(std::min(std::max(rounded(index), lowest), highest));
    }
    // Clipping is rare: a block with no step at either end of the range has none, and
    // only a block with one is counted sample by sample.
    const auto top = static_cast<std::int32_t>(highest);
    const auto bottom = static_cast<std::int32_t>(lowest);
    std::int32_t atAnEnd = 0;
    for (std::size_t index = 0; index < count; ++index) {
        atAnEnd |= (steps[index] == top) | (steps[index] == bottom);
    }
    if (atAnEnd == 0) return 0;
    std::uint64_t clippedHere = 0;
    for (std::size_t index = 0; index < count; ++index) {
        const double value = rounded(index);
        clippedHere += value > highest || value < lowest;
    }
    return clippedHere;
}

std::uint8_t* Quantiser::Pack(const double* in, std::size_t samples, std::uint8_t* out) {
    static constexpr std::array<double, kBlock> kSilence{};
    std::array<std::int32_t, kBlock> steps;
    for (std::size_t done = 0; done < samples;) {
        if (dither && noiseUsed == kBlock) FillNoise();
        const std::size_t count = std::min(samples - done, dither ? kBlock - noiseUsed : kBlock);
        clipped += Quantise(in + done, dither ? noise.data() + noiseUsed : kSilence.data(),
                            steps.data(), count);
        if (dither) noiseUsed += count;
        done += count;
        switch (bytes) {
        case 1: out = StoreSteps<1>(steps.data(), count, out); break;
        case 2: out = StoreSteps<2>(steps.data(), count, out); break;
        case 3: out = StoreSteps<3>(steps.data(), count, out); break;
        default: out = StoreSteps<4>(steps.data(), count, out); break;
        }
    }
    return out;
}

namespace {

soxr_t CreateConverter(std::uint32_t fromRate, std::uint32_t toRate, std::uint32_t channels) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    // soxr's own threads come from OpenMP's pool, which no job can size: one thread.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t converter = soxr_create(fromRate, toRate, channels, &error, &io, &quality, &runtime);
    if (converter == nullptr || error != nullptr) {
        soxr_delete(converter);
        throw ConversionError(
            TrFormat("cannot convert {1} Hz to {2} Hz: {3}",
                     {std::to_string(fromRate), std::to_string(toRate), soxr_strerror(error)}));
    }
    return converter;
}

// Room for converted samples that keeps its storage from block to block, so that
// making room writes no zeros over what soxr is about to write anyway.
class ConvertedSamples {
public:
    explicit ConvertedSamples(std::vector<double>& grown) : vector(&grown) {}
    ConvertedSamples() = default;

    std::size_t Size() const { return vector ? vector->size() : size; }
    const double* Data() const { return vector ? vector->data() : storage.data(); }
    void Clear() {
        if (vector)
            vector->clear();
        else
            size = 0;
    }
    // count more samples at the end, to be written; returns where they start.
    double* Extend(std::size_t count) {
        if (vector) {
            vector->resize(vector->size() + count);
            return vector->data() + vector->size() - count;
        }
        if (storage.size() < size + count) storage.resize(size + count);
        size += count;
        return storage.data() + size - count;
    }
    void Truncate(std::size_t newSize) {
        if (vector)
            vector->resize(newSize);
        else
            size = newSize;
    }

private:
    std::vector<double>* vector = nullptr;  // or storage, sized to its largest use
    std::vector<double> storage;
    std::size_t size = 0;
};

// soxr takes what it can of the input each call and hands out at most the room it is
// given, so both sides loop: until the input is used up, and at the end (in null)
// until the converter has nothing left. It writes straight into out, grown by about
// what the input becomes, so that out's size follows the block and not the stream.
void Convert(soxr_t converter, std::uint32_t channels, double ratio, const double* in,
             std::size_t frames, ConvertedSamples& out) {
    const std::size_t roomFrames =
        static_cast<std::size_t>(static_cast<double>(frames) * ratio) + 4096;
    std::size_t used = 0;
    for (;;) {
        const std::size_t start = out.Size();
        double* room = out.Extend(roomFrames * channels);
        std::size_t taken = 0;
        std::size_t made = 0;
        const double* next = in == nullptr ? nullptr : in + used * channels;
        const soxr_error_t error =
            soxr_process(converter, next, frames - used, &taken, room, roomFrames, &made);
        out.Truncate(start + made * channels);
        if (error != nullptr) {
            throw ConversionError(TrFormat("sample-rate conversion failed: {1}", {error}));
        }
        used += taken;
        const bool inputDone = in == nullptr || used == frames;
        if (inputDone && made < roomFrames) return;
    }
}

}  // namespace

// Either one converter for all channels, or with threads one per channel, the first
// run by the caller and each other by a thread of its own. soxr converts each channel
// apart in any case, so the output is the same.
struct Resampler::State {
    std::vector<soxr_t> converters;
    std::vector<std::unique_ptr<TaskThread>> threads;  // for converters[1...]
    std::vector<std::vector<double>> planarIn;
    std::vector<ConvertedSamples> planarOut;
    // Without channel threads, integer PCM unpacked for the one converter.
    std::vector<double> unpacked;
    // A block whose channels are still being converted: its frames go out with the
    // next call, so those threads work on while the caller prepares that call.
    bool inFlight = false;

    ~State() {
        threads.clear();
        for (soxr_t converter : converters) soxr_delete(converter);
    }
};

Resampler::Resampler(std::uint32_t fromRate, std::uint32_t toRate, std::uint32_t channelCount,
                     std::uint32_t threads)
    : state(std::make_unique<State>()),
      channels(channelCount),
      ratio(fromRate == 0 ? 1.0 : static_cast<double>(toRate) / fromRate) {
    const bool perChannel = threads >= 2 && channels >= 2;
    for (std::uint32_t index = 0; index < (perChannel ? channels : 1); ++index) {
        state->converters.push_back(CreateConverter(fromRate, toRate, perChannel ? 1 : channels));
    }
    if (perChannel) {
        state->planarIn.resize(channels);
        state->planarOut.resize(channels);
        // The caller converts the first channel: a thread of its own for it too was
        // measured slower, one more hand-over per block for work the caller waits for.
        for (std::uint32_t index = 1; index < channels; ++index) {
            state->threads.push_back(std::make_unique<TaskThread>());
        }
    }
}

Resampler::~Resampler() = default;

void Resampler::Process(const double* in, std::size_t frames, std::vector<double>& out,
                        const std::function<void()>& alongside) {
    if (frames != 0) {
        Run(Block{in, nullptr, 0, frames}, out, alongside);
    } else if (alongside) {
        alongside();
    }
}

void Resampler::ProcessPacked(const std::uint8_t* bytes, std::uint32_t bits, std::size_t frames,
                              std::vector<double>& out, const std::function<void()>& alongside) {
    if (frames == 0) {
        if (alongside) alongside();
    } else if (state->threads.empty()) {
        state->unpacked.resize(frames * channels);
        UnpackSamples(bytes, state->unpacked.size(), bits, state->unpacked.data());
        Run(Block{state->unpacked.data(), nullptr, 0, frames}, out, alongside);
    } else {
        Run(Block{nullptr, bytes, bits, frames}, out, alongside);
    }
}

void Resampler::Flush(std::vector<double>& out, const std::function<void()>& alongside) {
    Run(Block{}, out, alongside);
}

bool Resampler::ConvertsChannelsApart() const { return !state->threads.empty(); }

void Resampler::Run(const Block& block, std::vector<double>& out,
                    const std::function<void()>& alongside) {
    const bool end = block.samples == nullptr && block.bytes == nullptr;
    if (state->threads.empty()) {
        ConvertedSamples appended(out);
        Convert(state->converters.front(), channels, ratio, block.samples, block.frames, appended);
        if (alongside) alongside();
        return;
    }
    if (state->inFlight) FinishBlock(out);
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        state->planarOut[channel].Clear();
        if (block.samples == nullptr) continue;
        std::vector<double>& planar = state->planarIn[channel];
        planar.resize(block.frames);
        for (std::size_t frame = 0; frame < block.frames; ++frame) {
            planar[frame] = block.samples[frame * channels + channel];
        }
    }
    // Integer PCM is unpacked by each channel's own thread, the caller's share too.
    const auto convertChannel = [this, block, end](std::uint32_t channel) {
        std::vector<double>& planar = state->planarIn[channel];
        if (block.bytes != nullptr) {
            planar.resize(block.frames);
            const std::size_t width = block.bits / 8;
            UnpackStrided(block.bytes + channel * width, block.frames, block.bits, width * channels,
                          planar.data());
        }
        Convert(state->converters[channel], 1, ratio, end ? nullptr : planar.data(), block.frames,
                state->planarOut[channel]);
    };
    for (std::uint32_t channel = 1; channel < channels; ++channel) {
        // The last channel's thread also does the other work.
        const bool last = channel + 1 == channels;
        state->threads[channel - 1]->Start([convertChannel, alongside, channel, last] {
            convertChannel(channel);
            if (last && alongside) alongside();
        });
    }
    state->inFlight = true;
    try {
        convertChannel(0);
    } catch (...) {
        // Every thread is waited for before anything is thrown: they use this block.
        WaitForChannels();
        throw;
    }
    // Other work must be done when this returns; so must the end of the stream.
    if (alongside || end) FinishBlock(out);
}

void Resampler::WaitForChannels() {
    state->inFlight = false;
    std::exception_ptr failure;
    for (const auto& thread : state->threads) {
        try {
            thread->Wait();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void Resampler::FinishBlock(std::vector<double>& out) {
    WaitForChannels();
    const std::size_t made = state->planarOut[0].Size();
    for (const ConvertedSamples& planar : state->planarOut) {
        if (planar.Size() != made)
            throw ConversionError(Tr("sample-rate conversion failed: channels out of step"));
    }
    const std::size_t start = out.size();
    out.resize(start + made * channels);
    double* interleaved = out.data() + start;
    if (channels == 2) {
        // One pass for the common case, which becomes vector code.
        const double* left = state->planarOut[0].Data();
        const double* right = state->planarOut[1].Data();
        for (std::size_t frame = 0; frame < made; ++frame) {
            interleaved[2 * frame] = left[frame];
            interleaved[2 * frame + 1] = right[frame];
        }
        return;
    }
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        const double* planar = state->planarOut[channel].Data();
        for (std::size_t frame = 0; frame < made; ++frame)
            interleaved[frame * channels + channel] = planar[frame];
    }
}

std::uint64_t Resampler::OutputFrames(std::uint64_t frames, std::uint32_t fromRate,
                                      std::uint32_t toRate) {
    // The converter ends the stream at the input's length in output periods, rounded.
    const long double exact = static_cast<long double>(frames) * toRate / fromRate;
    return static_cast<std::uint64_t>(std::llround(exact));
}

}  // namespace PcmHost
