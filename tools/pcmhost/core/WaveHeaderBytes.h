// The 44 header bytes of the codec's output for given fields, produced by the header
// writer the plug-in itself uses, so that a host's own header (repair's, or the one a
// streamed encode sends before the codec has written its own) is the codec's byte for
// byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/WaveHeader.h"

namespace PcmHost {

// Fills header; returns none, or why the writer could not produce the bytes.
std::optional<std::string> RenderWaveHeader(const Corvel::WaveHeaderFields& fields,
                                            std::uint8_t (&header)[Corvel::kWaveHeaderSize]);

}  // namespace PcmHost
