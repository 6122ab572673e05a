#include "validate/SessionSupport.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::EncodeLogSink;
using Runtime::ToUTF8;

namespace {

bool Matches(std::string_view text, std::string_view pattern) {
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) return text == pattern;
    if (text.substr(0, star) != pattern.substr(0, star)) return false;
    const std::string_view rest = pattern.substr(star + 1);
    for (std::size_t skip = star; skip <= text.size(); ++skip) {
        if (Matches(text.substr(skip), rest)) return true;
    }
    return false;
}

std::string Bitrate(const AudioFormat& format) {
    return std::to_string(format.bits * format.rate * format.channels / 1000);
}

}  // namespace

void ExpectLog(Findings& f, std::string_view what, const std::vector<EncodeLogSink::Line>& lines,
               const std::vector<LogExpect>& want) {
    const std::string context(what);
    if (lines.size() != want.size()) {
        std::string shown;
        for (const auto& line : lines) shown += (shown.empty() ? "" : " | ") + LogText(line);
        f.Add(context + " wrote " + std::to_string(lines.size()) + " log lines, not " +
              std::to_string(want.size()) + " (" + shown + ")");
        return;
    }
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string which = context + " log line " + std::to_string(index + 1);
        const std::string text = LogText(lines[index]);
        if (!Matches(text, want[index].text)) {
            f.Add(which + " is \"" + text + "\", not \"" + want[index].text + "\"");
        }
        f.Equal(which + " severity", lines[index].severity, want[index].severity);
        if (want[index].errorPrefix) {
            if (f.True(lines[index].hasPrefix, which + " has no prefix")) {
                f.Equal(which + " prefix", ToUTF8(lines[index].prefix), "Error: ");
            }
        } else {
            f.True(!lines[index].hasPrefix, which + " has a prefix");
        }
    }
}

// The opening lines of a session, up to and including the properties block.
std::vector<LogExpect> OpeningLines(const AudioFormat& settings) {
    return {
        {4, "Audio Format: PCM"},
        {4, "Audio Codec: PCM Audio"},
        {128, "Audio Properties:"},
        {128, "Sample Size: " + std::to_string(settings.bits) + " bits"},
        {128, "Sample Rate: " + std::to_string(settings.rate) + " Hz"},
        {128, std::string("Channel: ") + (settings.channels == 1 ? "Mono" : "Stereo")},
        {128, "Bitrate: " + Bitrate(settings) + " Kbps"},
    };
}

std::vector<std::uint32_t> Buffers(const AudioFormat& format) {
    const std::uint32_t frame = format.FrameBytes();
    return {frame, frame * 37, frame * 512, frame * 5};
}

}  // namespace PcmHost::Validate
