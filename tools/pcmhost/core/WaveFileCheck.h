// Reads back the header of a written file, to confirm that it describes exactly the
// samples that were handed to the codec: the codec's EndEncoding cannot report a
// failed header write, so the host looks for itself.
#pragma once

#include <cstdint>
#include <string>

#include "codec/WaveHeader.h"

namespace PcmHost {

// The header of a written file as read back, and the file's length.
struct WaveFileFacts : Corvel::WaveHeaderFields {
    std::uint64_t fileBytes = 0;
};

struct ExpectedWave {
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bitsPerSample = 0;
    std::uint64_t dataBytes = 0;
};

// Reads the header of path. A regular file must be 44 bytes plus the expected data,
// with both sizes matching its length; any other file (a device) must at least give
// the header back. Returns "" when all agrees, else what does not.
std::string CheckWrittenWave(const std::string& path, const ExpectedWave& expected,
                             WaveFileFacts* facts);

// "0:00:02.000, 2 ch, 48000 Hz, 16-bit PCM, 384044 bytes".
std::string DescribeWave(const WaveFileFacts& facts);

}  // namespace PcmHost
