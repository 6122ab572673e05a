#include "core/TargetFormatOption.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace PcmHost {

using Corvel::Runtime::HostContext;

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const TargetFormatEntry* ResolveTargetFormat(std::string_view text) {
    const auto& formats = HostContext::TargetFormats();
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
        const auto found = std::find_if(formats.begin(), formats.end(),
                                        [number](const auto& f) { return f.number == number; });
        return found == formats.end() ? nullptr : &*found;
    }
    const auto found = std::find_if(formats.begin(), formats.end(), [text](const auto& f) {
        return EqualIgnoringCase(text, f.alias) || EqualIgnoringCase(text, f.name);
    });
    return found == formats.end() ? nullptr : &*found;
}

std::string TargetFormatNames() {
    std::string names;
    for (const auto& format : HostContext::TargetFormats()) {
        if (!names.empty()) names += ", ";
        names += format.alias;
    }
    return names;
}

std::string TargetFormatHelp() {
    std::string help = "Target formats (--format NAME or NUMBER):\n";
    for (const auto& format : HostContext::TargetFormats()) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-13s %3u  %s\n", format.alias,
                      static_cast<unsigned>(format.number), format.name);
        help += line;
    }
    help += "'any' applies no rules; the others refuse audio their format does not allow.";
    return help;
}

bool ResolveTargetFormatOrComplain(std::string_view text, const TargetFormatEntry** format) {
    *format = ResolveTargetFormat(text);
    if (*format) return true;
    std::fprintf(stderr, "pcmhost: unknown target format '%.*s'; valid names: %s\n",
                 static_cast<int>(text.size()), text.data(), TargetFormatNames().c_str());
    return false;
}

}  // namespace PcmHost
