#include "core/TargetFormatOption.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "core/Translation.h"

namespace PcmHost {

using Corvel::Runtime::HostContext;

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Any other 32-bit number is a target format too: the codec applies no rules to a
// number it has none for. Its entry lives as long as the program.
const TargetFormatEntry* UnlistedFormat(std::uint32_t number) {
    static std::deque<std::string> names;
    static std::deque<TargetFormatEntry> entries;
    for (const TargetFormatEntry& entry : entries) {
        if (entry.number == number) return &entry;
    }
    names.push_back(std::to_string(number));
    const char* alias = names.back().c_str();
    names.push_back("target format " + std::to_string(number));
    entries.push_back(TargetFormatEntry{number, names.back().c_str(), alias});
    return &entries.back();
}

}  // namespace

const TargetFormatEntry* ResolveTargetFormat(std::string_view text) {
    const auto& formats = HostContext::TargetFormats();
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
        const auto found = std::find_if(formats.begin(), formats.end(),
                                        [number](const auto& f) { return f.number == number; });
        if (found != formats.end()) return &*found;
        return UnlistedFormat(number);
    }
    const auto found = std::find_if(formats.begin(), formats.end(), [text](const auto& f) {
        return EqualIgnoringCase(text, f.alias) || EqualIgnoringCase(text, f.name);
    });
    return found == formats.end() ? nullptr : &*found;
}

const TargetFormatEntry& NoRulesTargetFormat() {
    static const TargetFormatEntry* const entry =
        ResolveTargetFormat(std::to_string(Corvel::Runtime::kNoRulesTargetFormat));
    return *entry;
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
    std::string help = std::string(Tr("Target formats (--format NAME or NUMBER):")) + "\n";
    for (const auto& format : HostContext::TargetFormats()) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-13s %3u  %s\n", format.alias,
                      static_cast<unsigned>(format.number), format.name);
        help += line;
    }
    help +=
        Tr("'any' applies no rules; the others refuse audio their format does not allow. "
           "Any other number from 0 to 4294967295 is a format the codec has no rules for.");
    return help;
}

CLI::Option* AddTargetFormatOption(CLI::App& command, const TargetFormatEntry** format,
                                   const std::string& description) {
    return command.add_option_function<std::string>(
        "--format",
        [format](const std::string& text) {
            const TargetFormatEntry* resolved = ResolveTargetFormat(text);
            if (!resolved) {
                throw CLI::ValidationError("--format",
                                           TrFormat("unknown target format '{1}'; valid names: {2}",
                                                    {text, TargetFormatNames()}));
            }
            *format = resolved;
        },
        description);
}

}  // namespace PcmHost
