#include "codec/WaveHeader.h"

#include "orxfoundation/WriteStream.h"

namespace Corvel {

namespace {

constexpr std::uint32_t kFormatChunkBodySize = 16;
constexpr std::uint16_t kFormatTagPCM = 1;

constexpr std::uint32_t Low16(std::uint32_t value) { return value & 0xFFFFu; }

}  // namespace

WaveHeaderFields ComputeWaveHeader(std::uint32_t channelCount, std::uint32_t sampleRate,
                                   std::uint32_t sampleSize, std::uint32_t position) {
    const std::uint32_t container = SampleContainerBytes(Low16(sampleSize));
    const std::uint32_t bits = container * 8;
    WaveHeaderFields header{};
    header.riffSize = position - 8;
    header.formatSize = kFormatChunkBodySize;
    header.formatTag = kFormatTagPCM;
    header.channels = static_cast<std::uint16_t>(channelCount);
    header.sampleRate = sampleRate;
    header.bytesPerSecond = channelCount * sampleRate * container;
    header.blockAlign = static_cast<std::uint16_t>(Low16(channelCount) * container);
    header.bitsPerSample = static_cast<std::uint16_t>(bits);
    header.dataSize = position - kWaveHeaderSize;
    return header;
}

VResult WriteWaveHeader(CWriteStream& stream, const WaveHeaderFields& header) {
    VResult first = 0;
    const auto keep = [&first](VResult result) {
        if (first == 0) first = result;
    };
    keep(stream.Write(4, "RIFF"));
    keep(stream.PutInt(header.riffSize));
    keep(stream.Write(4, "WAVE"));
    keep(stream.Write(4, "fmt "));
    keep(stream.PutInt(header.formatSize));
    keep(stream.PutShort(header.formatTag));
    keep(stream.PutShort(header.channels));
    keep(stream.PutInt(header.sampleRate));
    keep(stream.PutInt(header.bytesPerSecond));
    keep(stream.PutShort(header.blockAlign));
    keep(stream.PutShort(header.bitsPerSample));
    keep(stream.Write(4, "data"));
    keep(stream.PutInt(header.dataSize));
    return first;
}

}  // namespace Corvel
