// What the path, sessions and refusals areas share: the expected lines of a session's
// log and a codec set to a target format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "validate/Validate.h"

namespace PcmHost::Validate {

// One expected log line; a '*' in the text stands for any run of characters (a time).
struct LogExpect {
    std::uint32_t severity;
    std::string text;
    bool errorPrefix = false;
};

void ExpectLog(Findings& f, std::string_view what,
               const std::vector<Corvel::Runtime::EncodeLogSink::Line>& lines,
               const std::vector<LogExpect>& want);

// The opening lines of a session, up to and including the properties block.
std::vector<LogExpect> OpeningLines(const AudioFormat& settings);

// Buffer sizes of a session: one frame, a few, many.
std::vector<std::uint32_t> Buffers(const AudioFormat& format);

// A codec on a rig of its own, set to a target format in apply mode.
struct FormatRig {
    FormatRig(const RunSettings& settings, std::uint32_t format) : rig(settings) {
        if (rig.Ok()) result = rig.SetTargetFormat(format, Corvel::kPropertyChangeApply);
    }
    bool Require(Findings& f) {
        return rig.Require(f) &&
               f.Code("SetTargetFormat in apply mode", result, Corvel::kVResultOK);
    }
    Rig rig;
    Corvel::VResult result = Corvel::kVResultOK;
};

}  // namespace PcmHost::Validate
