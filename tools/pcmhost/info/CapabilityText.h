// The codec's capability answers (GetCodecProperty) and its output-format record in
// words, as a host reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "corvel/IVCodecInfo.h"

namespace PcmHost {

struct CapabilityKey {
    std::uint32_t key;
    const char* label;  // what the host takes the answer for
};

// Every key the codec answers, in the order info shows them.
std::span<const CapabilityKey> CapabilityKeys();

// The answer to key in words: "16 bits (size code 2)", "Stereo (channel type 3)",
// "yes"; for an answer of an unexpected size, its bytes.
std::string DescribeCapability(std::uint32_t key, std::span<const std::uint8_t> answer);

// "16-bit, Stereo, 48000 Hz (channel type 3, size code 2)".
std::string DescribeOutputFormat(const Corvel::VOutputFormatRecord& record);

}  // namespace PcmHost
