// The target formats of the host's MPEG writer: the ids of the entries of its
// target-format property (kTargetFormatPropertyId). What a plug-in allows for each is
// the plug-in's own; a number outside this list is a format the writer's plug-ins
// know no rules for.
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

}  // namespace Corvel::TargetFormat
