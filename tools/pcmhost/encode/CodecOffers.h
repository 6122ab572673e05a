// Whether the codec accepts a layout, asked by a session on a codec of its own; what it
// offers is read by ReadCodecOffers (encode/CodecSettings.h).
#pragma once

#include "core/PluginSession.h"
#include "core/TargetFormatOption.h"
#include "corvel/IVCodecInfo.h"
#include "encode/CodecSettings.h"
#include "encode/FormatFit.h"

namespace PcmHost {

// The session's codec's lists, read under the module's option-list lock, since another
// session of the module applying the format rebuilds them.
OfferedFormats ReadCodecOffers(PluginSession& session);

// Whether a new codec of the session's module, at the target format, starts a session
// for audio of this layout. The session writes to the null device and is ended at once;
// the session's own codec is left as it was.
bool CodecAcceptsLayout(PluginSession& session, const TargetFormatEntry& format,
                        const PcmFormat& layout);

}  // namespace PcmHost
