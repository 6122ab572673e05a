// The output file as the host sees it: what a WAV header can describe, whether two
// names lead to one file, and removing what a failed job wrote.
#pragma once

#include <cstdint>
#include <string>

namespace PcmHost {

class EncodeConsole;

// The header's 32-bit sizes end at a stream position of 2^32 - 1.
inline constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 44;

// Whether the two names lead to one file; false when either does not exist yet.
bool SameFile(const std::string& a, const std::string& b);

// A failed job leaves no file behind. Only a regular file is removed: the output may
// be a device such as /dev/full, which must never be unlinked.
void RemoveIncompleteOutput(const std::string& path, EncodeConsole& console);

}  // namespace PcmHost
