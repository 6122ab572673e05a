// The RIFF/WAVE header of the codec's output: 44 bytes, one "fmt " chunk and one
// "data" chunk, little-endian. The plug-in and the reference host's repair command
// both write headers through here, so the layout lives in one place only.
#pragma once

#include <cstdint>

#include "corvel/VTypes.h"

namespace Corvel {

class CWriteStream;

inline constexpr std::uint32_t kWaveHeaderSize = 44;

// The largest stream position a header can describe: its sizes are 32-bit fields.
inline constexpr std::uint64_t kWaveMaxPosition = 0xFFFFFFFFu;

// The whole bytes that carry one sample of sampleSize bits: 20 bits travel in 3, 12 in
// 2, with the valid bits at the top and the low bits zero, as WAV stores such samples.
constexpr std::uint32_t SampleContainerBytes(std::uint32_t sampleSize) {
    return sampleSize / 8 + (sampleSize % 8 != 0 ? 1 : 0);
}

struct WaveHeaderFields {
    std::uint32_t riffSize;    // position - 8
    std::uint32_t formatSize;  // 16: no extension field
    std::uint16_t formatTag;   // 1: integer PCM
    std::uint16_t channels;
    std::uint32_t sampleRate;
    std::uint32_t bytesPerSecond;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
    std::uint32_t dataSize;  // position - 44

    friend bool operator==(const WaveHeaderFields&, const WaveHeaderFields&) = default;
};

// Pure. position is the stream's position when the session ends: 44 plus the sample
// bytes in the file. All arithmetic is unsigned 32-bit and wraps. Every field follows
// the sample's container: 20-bit stereo has a block alignment of 6 and 24 bits per
// sample, the form in which every common reader decodes it; a plain PCM header with
// 20 in that field is refused by some readers and misread by others.
WaveHeaderFields ComputeWaveHeader(std::uint32_t channelCount, std::uint32_t sampleRate,
                                   std::uint32_t sampleSize, std::uint32_t position);

// Writes the fields at the stream's current position, in file order. Every field is
// written even after a failure (the stream keeps its first one); returns the first
// failing call's result, or 0.
VResult WriteWaveHeader(CWriteStream& stream, const WaveHeaderFields& header);

}  // namespace Corvel
