// Writes a WAV of a 1 kHz sine at half of full scale (-6 dBFS) on every channel to
// standard output, as fast as a pipe takes it: the long inputs of the conversion
// benchmark, generated on the fly instead of stored.
//
//   tone_wav SECONDS RATE BITS CHANNELS
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "WriteAll.h"

namespace {

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int index = 0; index < bytes; ++index)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tone_wav SECONDS RATE BITS CHANNELS\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const auto rate = static_cast<std::uint32_t>(std::atol(argv[2]));
    const auto bits = static_cast<std::uint32_t>(std::atol(argv[3]));
    const auto channels = static_cast<std::uint32_t>(std::atol(argv[4]));
    if (rate == 0 || (bits != 16 && bits != 24) || channels == 0 || seconds < 0) {
        std::fprintf(stderr, "tone_wav: RATE > 0, BITS 16 or 24, CHANNELS > 0\n");
        return 2;
    }
    const std::uint32_t width = bits / 8;
    const auto frames = static_cast<std::uint64_t>(std::llround(seconds * rate));
    const std::uint64_t dataBytes = frames * width * channels;
    if (dataBytes > 0xFFFFFFFFu - 36) {
        std::fprintf(stderr, "tone_wav: more than a WAV header can describe\n");
        return 2;
    }
    std::vector<std::uint8_t> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    Put(header, 36 + dataBytes, 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(header, 16, 4);
    Put(header, 1, 2);
    Put(header, channels, 2);
    Put(header, rate, 4);
    Put(header, std::uint64_t{rate} * width * channels, 4);
    Put(header, width * channels, 2);
    Put(header, bits, 2);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    Put(header, dataBytes, 4);
    if (!WriteAll(STDOUT_FILENO, header.data(), header.size())) return 1;

    // Whole periods of the tone when the rate allows (441 frames at 44.1 kHz), else a
    // second's worth, repeated.
    const std::uint32_t period = rate % 1000 == 0  ? rate / 1000
                                 : rate % 100 == 0 ? rate / 100
                                                   : rate;
    std::vector<std::uint8_t> cycle;
    for (std::uint32_t frame = 0; frame < period; ++frame) {
        const double value = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * frame / rate);
        const auto step = static_cast<std::int64_t>(
            std::lround(value * std::ldexp(1.0, static_cast<int>(bits) - 1)));
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            Put(cycle, static_cast<std::uint64_t>(step), static_cast<int>(width));
        }
    }
    std::vector<std::uint8_t> chunk;
    while (chunk.size() < (1u << 20)) chunk.insert(chunk.end(), cycle.begin(), cycle.end());
    const std::uint64_t chunkFrames = chunk.size() / (width * channels);
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t count = std::min(chunkFrames, frames - done);
        if (!WriteAll(STDOUT_FILENO, chunk.data(), count * width * channels)) return 1;
        done += count;
    }
    return 0;
}
