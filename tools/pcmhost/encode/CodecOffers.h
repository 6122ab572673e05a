// What the codec offers for the target format it was given: the entries of its
// "Basic Audio Settings" option lists, read from its property vault; and whether it
// accepts a layout, asked by a session on a codec of its own.
#pragma once

#include "core/PluginSession.h"
#include "core/TargetFormatOption.h"
#include "corvel/IVCodecInfo.h"
#include "encode/FormatFit.h"

namespace PcmHost {

// The codec's settings properties, as its vault names them.
inline constexpr std::uint32_t kOutputChannelsSettingId = 12;
inline constexpr std::uint32_t kSampleSizeSettingId = 13;
inline constexpr std::uint32_t kSampleRateSettingId = 14;

// The session's codec's lists, read under the module's option-list lock, since another
// session of the module applying the format rebuilds them. A missing vault or property
// reads as a setting that offers nothing.
OfferedFormats ReadCodecOffers(PluginSession& session);

// Whether a new codec of the session's module, at the target format, starts a session
// for audio of this layout. The session writes to the null device and is ended at once;
// the session's own codec is left as it was.
bool CodecAcceptsLayout(PluginSession& session, const TargetFormatEntry& format,
                        const PcmFormat& layout);

}  // namespace PcmHost
