// What the codec offers for the target format it was given: the entries of its
// "Basic Audio Settings" option lists, read from its property vault.
#pragma once

#include <cstdint>

#include "corvel/IVCodecInfo.h"
#include "encode/FormatFit.h"

namespace PcmHost {

// The codec's settings properties, as its vault names them.
inline constexpr std::uint32_t kOutputChannelsSettingId = 12;
inline constexpr std::uint32_t kSampleSizeSettingId = 13;
inline constexpr std::uint32_t kSampleRateSettingId = 14;

// A missing vault or property reads as a setting that offers nothing.
OfferedFormats ReadCodecOffers(Corvel::IVCodecInfo2& codec);

}  // namespace PcmHost
