#include "encode/ConvertingSource.h"

#include <algorithm>
#include <cstring>

namespace PcmHost {

namespace {

// Frames per block, of the input and of what it becomes: large enough that the
// per-block work is small beside the samples, small enough that a block's working
// copies stay in the cache. An upsampling block takes fewer input frames, so that its
// output stays as small.
constexpr std::size_t kMaxBlockFrames = 16384;

}  // namespace

ConvertingSource::ConvertingSource(std::unique_ptr<AudioSource> source, const PcmFormat& target,
                                   const ConversionSettings& settings)
    : input(std::move(source)),
      dithers(settings.dither && target.bits < input->Format().bits),
      quantiser(target.bits, dithers) {
    format = target;
    name = input->Name();
    if (target.rate != input->Format().rate) {
        resampler = std::make_unique<Resampler>(input->Format().rate, target.rate, target.channels,
                                                settings.resamplerThreads);
    }
}

std::optional<std::uint64_t> ConvertingSource::TotalBytes() const {
    const std::optional<std::uint64_t> inputTotal = input->TotalBytes();
    if (!inputTotal) return std::nullopt;
    const std::uint64_t frames = *inputTotal / input->Format().FrameBytes();
    const std::uint64_t outputFrames =
        resampler ? Resampler::OutputFrames(frames, input->Format().rate, format.rate) : frames;
    return outputFrames * format.FrameBytes();
}

std::size_t ConvertingSource::Read(std::uint8_t* data, std::size_t capacity) {
    const std::size_t wanted = capacity - capacity % format.FrameBytes();
    std::size_t filled = 0;
    while (filled < wanted) {
        if (pendingStart == pending.size() && !Refill(wanted - filled)) break;
        const std::size_t bytes = std::min(wanted - filled, pending.size() - pendingStart);
        std::memcpy(data + filled, pending.data() + pendingStart, bytes);
        pendingStart += bytes;
        filled += bytes;
    }
    return filled;
}

bool ConvertingSource::Refill(std::size_t wantedBytes) {
    pending.clear();
    pendingStart = 0;
    if (inputEnded) return false;
    const PcmFormat& from = input->Format();
    // About as many input frames as the wanted output needs, and no more than make a
    // block of output.
    const double ratio = static_cast<double>(from.rate) / format.rate;
    const auto wantedFrames = static_cast<std::size_t>(
        static_cast<double>(wantedBytes / format.FrameBytes()) * ratio) + 1;
    const auto blockFrames = std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<double>(kMaxBlockFrames) * std::min(1.0, ratio)));
    const std::size_t frames = std::min(wantedFrames, blockFrames);
    inputBytes.resize(frames * from.FrameBytes());
    const std::size_t got = input->Read(inputBytes.data(), inputBytes.size());
    if (got == 0) {
        inputEnded = true;
        if (resampler) {
            resampled.clear();
            resampler->Flush(resampled);
            Append(resampled.data(), resampled.size());
        }
        return !pending.empty();
    }
    const std::size_t gotFrames = got / from.FrameBytes();
    unpacked.resize(gotFrames * from.channels);
    UnpackSamples(inputBytes.data(), unpacked.size(), from.bits, unpacked.data());
    const double* samples = unpacked.data();
    if (from.channels != format.channels) {
        mixed.resize(gotFrames * format.channels);
        MixChannels(unpacked.data(), gotFrames, from.channels, format.channels, mixed.data());
        samples = mixed.data();
    }
    if (resampler) {
        resampled.clear();
        resampler->Process(samples, gotFrames, resampled);
        Append(resampled.data(), resampled.size());
    } else {
        Append(samples, gotFrames * format.channels);
    }
    return true;
}

void ConvertingSource::Append(const double* samples, std::size_t count) {
    pending.resize(count * (format.bits / 8));
    quantiser.Pack(samples, count, pending.data());
    clipped.store(quantiser.ClippedSamples(), std::memory_order_relaxed);
}

}  // namespace PcmHost
