// Integer PCM samples as WAV stores them: little-endian, 8-bit samples unsigned, every
// other size signed. In memory a sample is left-justified in 32 bits, whatever its size.
#pragma once

#include <cstdint>

namespace PcmHost {

// Writes a left-justified sample as `bytes` bytes; returns the position after it.
inline std::uint8_t* PutSample(std::uint8_t* out, std::int32_t value, std::uint32_t bytes) {
    const auto bitsOfValue = static_cast<std::uint32_t>(value);
    switch (bytes) {
    case 1: *out++ = static_cast<std::uint8_t>((bitsOfValue >> 24) ^ 0x80); break;
    case 2:
        *out++ = static_cast<std::uint8_t>(bitsOfValue >> 16);
        *out++ = static_cast<std::uint8_t>(bitsOfValue >> 24);
        break;
    case 3:
        *out++ = static_cast<std::uint8_t>(bitsOfValue >> 8);
        *out++ = static_cast<std::uint8_t>(bitsOfValue >> 16);
        *out++ = static_cast<std::uint8_t>(bitsOfValue >> 24);
        break;
    default:
        *out++ = static_cast<std::uint8_t>(bitsOfValue);
        *out++ = static_cast<std::uint8_t>(bitsOfValue >> 8);
        *out++ = static_cast<std::uint8_t>(bitsOfValue >> 16);
        *out++ = static_cast<std::uint8_t>(bitsOfValue >> 24);
        break;
    }
    return out;
}

// Reads a sample of `bytes` bytes as a left-justified 32-bit value.
inline std::int32_t GetSample(const std::uint8_t* in, std::uint32_t bytes) {
    std::uint32_t bitsOfValue = 0;
    switch (bytes) {
    case 1: bitsOfValue = std::uint32_t{static_cast<std::uint8_t>(in[0] ^ 0x80)} << 24; break;
    case 2: bitsOfValue = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 24; break;
    case 3:
        bitsOfValue =
            std::uint32_t{in[0]} << 8 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 24;
        break;
    default:
        bitsOfValue = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 |
                      std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
        break;
    }
    return static_cast<std::int32_t>(bitsOfValue);
}

}  // namespace PcmHost
