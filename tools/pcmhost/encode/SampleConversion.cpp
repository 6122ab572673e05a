#include "encode/SampleConversion.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "encode/PcmSampleBytes.h"

namespace PcmHost {

namespace {

constexpr double kLeftJustifiedScale = 2147483648.0;

}  // namespace

void UnpackSamples(const std::uint8_t* bytes, std::size_t samples, std::uint32_t bits,
                   double* out) {
    const std::uint32_t width = bits / 8;
    for (std::size_t index = 0; index < samples; ++index, bytes += width) {
        out[index] = GetSample(bytes, width) / kLeftJustifiedScale;
    }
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
    : bytes(bits / 8),
      scale(std::ldexp(1.0, static_cast<int>(bits) - 1)),
      dither(withDither),
      state(seed == 0 ? 1 : seed) {}

// xorshift64*: fast, and the same seed gives the same file every time.
double Quantiser::NextUniform() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<double>((state * 0x2545F4914F6CDD1Du) >> 11) * 0x1.0p-53;
}

std::uint8_t* Quantiser::Pack(const double* in, std::size_t samples, std::uint8_t* out) {
    const double highest = scale - 1.0;
    const int shift = 32 - static_cast<int>(bytes * 8);
    for (std::size_t index = 0; index < samples; ++index) {
        double value = in[index] * scale;
        if (dither) value += NextUniform() - NextUniform();
        value = std::nearbyint(value);
        if (value > highest || value < -scale) {
            ++clipped;
            value = std::clamp(value, -scale, highest);
        }
        // Shift the bits of the value rather than the signed value itself.
        const auto step = static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
        out = PutSample(out, static_cast<std::int32_t>(step << shift), bytes);
    }
    return out;
}

struct Resampler::State {
    soxr_t converter = nullptr;
    std::vector<double> scratch;
};

Resampler::Resampler(std::uint32_t fromRate, std::uint32_t toRate, std::uint32_t channelCount)
    : state(std::make_unique<State>()), channels(channelCount) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    state->converter = soxr_create(fromRate, toRate, channels, &error, &io, &quality, nullptr);
    if (state->converter == nullptr || error != nullptr) {
        soxr_delete(state->converter);
        throw ConversionError("cannot convert " + std::to_string(fromRate) + " Hz to " +
                              std::to_string(toRate) + " Hz: " + soxr_strerror(error));
    }
}

Resampler::~Resampler() {
    soxr_delete(state->converter);
}

void Resampler::Process(const double* in, std::size_t frames, std::vector<double>& out) {
    if (frames != 0) Run(in, frames, out);
}

void Resampler::Flush(std::vector<double>& out) {
    Run(nullptr, 0, out);
}

// soxr takes what it can of the input each call and hands out at most the room it is
// given, so both sides loop: until the input is used up, and at the end until the
// converter has nothing left.
void Resampler::Run(const double* in, std::size_t frames, std::vector<double>& out) {
    constexpr std::size_t kRoomFrames = 16384;
    state->scratch.resize(kRoomFrames * channels);
    std::size_t used = 0;
    for (;;) {
        std::size_t taken = 0;
        std::size_t made = 0;
        const double* next = in == nullptr ? nullptr : in + used * channels;
        const soxr_error_t error = soxr_process(state->converter, next, frames - used, &taken,
                                                state->scratch.data(), kRoomFrames, &made);
        if (error != nullptr) {
            throw ConversionError(std::string("sample-rate conversion failed: ") + error);
        }
        used += taken;
        out.insert(out.end(), state->scratch.begin(),
                   state->scratch.begin() + static_cast<std::ptrdiff_t>(made * channels));
        const bool inputDone = in == nullptr || used == frames;
        if (inputDone && made < kRoomFrames) return;
    }
}

std::uint64_t Resampler::OutputFrames(std::uint64_t frames, std::uint32_t fromRate,
                                      std::uint32_t toRate) {
    // The converter ends the stream at the input's length in output periods, rounded.
    const long double exact = static_cast<long double>(frames) * toRate / fromRate;
    return static_cast<std::uint64_t>(std::llround(exact));
}

}  // namespace PcmHost
