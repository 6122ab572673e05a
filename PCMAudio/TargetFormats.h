// The numbers of the host's target formats (the selection of its property 406).
// Any other number is a format without rules.
#pragma once

#include <cstdint>

namespace Corvel::TargetFormat {

inline constexpr std::uint32_t kMPEG1 = 0;
inline constexpr std::uint32_t kVCD = 1;
inline constexpr std::uint32_t kMPEG2 = 2;
inline constexpr std::uint32_t kSVCD = 3;
inline constexpr std::uint32_t kDVD = 4;
inline constexpr std::uint32_t kH264BluRay = 8;
inline constexpr std::uint32_t kH264BluRayAlternate = 9;
inline constexpr std::uint32_t kMPEG2BluRay = 26;
inline constexpr std::uint32_t kMPEG2BluRayAlternate = 27;

// The format a new codec starts with.
inline constexpr std::uint32_t kInitial = kDVD;

}  // namespace Corvel::TargetFormat
