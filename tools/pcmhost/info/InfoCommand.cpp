// pcmhost info: the codec's identity, its capability answers and its settings with
// their option lists for one target format.
#include <CLI/CLI.hpp>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/HostText.h"
#include "core/PluginSession.h"
#include "core/TargetFormatOption.h"
#include "info/CapabilityText.h"
#include "info/FileInfo.h"
#include "info/InfoCommand.h"
#include "orxproperties/Properties.h"

namespace PcmHost {

using Corvel::VPtr;
using Corvel::VResult;

namespace {

void PrintIdentity(PluginSession& session) {
    Corvel::IVCodecIterator& iterator = session.Iterator();
    Corvel::IVCodecInfo2& codec = session.Codec();

    const std::string kind = ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return iterator.GetCodecTypeName(0, buffer, length);
    });
    const std::string format = ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return codec.GetFormatName(0, buffer, length);
    });
    const std::string name = ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return codec.GetCodecName(buffer, length);
    });
    // The localised name's length is only known once it has been copied, so the
    // buffer is far larger than any name; the last character stays a terminator.
    std::vector<Corvel::UTF16Char> localised(4096, 0);
    std::uint32_t localisedLength = 0;
    if (codec.GetLocalizedCodecName(localised.data(), &localisedLength) != 0) localised[0] = 0;
    localised.back() = 0;

    std::uint32_t fourCC = 0;
    codec.GetFourCC(&fourCC);
    char fourCCText[5] = {};
    for (int index = 0; index < 4; ++index) {
        const char c = static_cast<char>((fourCC >> (24 - 8 * index)) & 0xFF);
        fourCCText[index] = (c >= 0x20 && c < 0x7F) ? c : '.';
    }

    std::printf("Module:              %s\n", session.ModulePath().c_str());
    std::printf("Codec kind:          %s\n", kind.c_str());
    std::printf("Format name:         %s\n", format.c_str());
    std::printf("Codec name:          %s\n", name.c_str());
    std::printf("Localised name:      %s\n", Corvel::Runtime::ToUTF8(localised.data()).c_str());
    std::printf("Four-character code: %s (0x%08" PRIX32 ")\n", fourCCText, fourCC);
}

// One line per capability key: what the host takes it for, the answer in words and
// the key, so that the words can be traced to the call.
void PrintCapabilities(Corvel::IVCodecInfo2& codec) {
    std::printf("\nCapabilities (GetCodecProperty):\n");
    for (const CapabilityKey& entry : CapabilityKeys()) {
        std::uint32_t size = 0;
        std::uint32_t extra = 0;
        VResult result = codec.GetCodecProperty(entry.key, nullptr, nullptr, &size, nullptr, &extra);
        std::vector<std::uint8_t> value;
        if (result == 0 && size != 0 && size <= 64) {
            value.resize(size, 0);
            result = codec.GetCodecProperty(entry.key, nullptr, value.data(), &size, nullptr, &extra);
        }
        const std::string words = result == 0 && !value.empty()
                                      ? DescribeCapability(entry.key, value)
                                      : "no answer (" + HexCode(result) + ")";
        std::printf("  %-34s %-26s key 0x%" PRIX32 "\n", (std::string(entry.label) + ":").c_str(),
                    words.c_str(), entry.key);
    }

    VPtr<Corvel::IVCodecOutputProperties> output;
    if (codec.QueryInterface(Corvel::IVCodecOutputProperties::iid, output.PutVoid()) == 0 &&
        output) {
        Corvel::VOutputFormatRecord record{};
        record.size = sizeof record;
        if (output->GetOutputFormat(&record) == 0) {
            std::printf("Output format:       %s\n", DescribeOutputFormat(record).c_str());
        }
    }
}

std::string PropertyName(Corvel::CVProperty& property) {
    return ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return property.GetName(buffer, length);
    });
}

void PrintEnumeration(Corvel::CVProperty& property, std::uint32_t id, const char* indent) {
    std::printf("%s%s (property %" PRIu32 ")\n", indent, PropertyName(property).c_str(), id);
    VPtr<Corvel::IVEnumProperty> enumeration;
    if (property.QueryInterface(Corvel::IVEnumProperty::iid, enumeration.PutVoid()) != 0 ||
        !enumeration) {
        std::printf("%s  (not an enumeration)\n", indent);
        return;
    }
    std::uint32_t selected = 0;
    const bool hasSelection = enumeration->GetCurSelId(&selected) == 0;
    std::uint32_t count = 0;
    enumeration->GetEntryCount(&count);
    if (count == 0) std::printf("%s  (no options)\n", indent);
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t entryId = 0;
        const std::string text = ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
            return enumeration->GetEntryAt(index, &entryId, buffer, length);
        });
        const bool isSelected = hasSelection && entryId == selected;
        std::printf("%s  [%c] %s (%" PRIu32 ")\n", indent, isSelected ? 'x' : ' ', text.c_str(),
                    entryId);
    }
    if (!hasSelection) std::printf("%s  nothing selected\n", indent);
}

struct VaultEntry {
    VPtr<Corvel::CVProperty> property;
    std::uint32_t id = 0;
    std::uint32_t parentId = 0;
    std::uint32_t kind = 0;
};

void PrintSettings(Corvel::IVCodecInfo2& codec, const TargetFormatEntry& format) {
    std::printf("\nSettings for target format %" PRIu32 " (%s, --format %s):\n", format.number,
                format.name, format.alias);
    VPtr<Corvel::CVPropertyVault> vault;
    if (codec.GetPropertyVault(vault.Put()) != 0 || !vault) {
        std::printf("  (the codec has no property vault)\n");
        return;
    }
    std::uint32_t count = 0;
    vault->GetPropertyCount(&count);
    std::vector<VaultEntry> entries;
    for (std::uint32_t index = 0; index < count; ++index) {
        VaultEntry entry;
        if (vault->GetPropertyAt(index, entry.property.Put()) != 0 || !entry.property) continue;
        entry.property->GetId(&entry.id);
        entry.property->GetParentId(&entry.parentId);
        entry.property->GetKind(&entry.kind);
        entries.push_back(std::move(entry));
    }
    // Each group with the properties that name it as parent, then any property whose
    // parent is not a group of this vault.
    std::vector<bool> shown(entries.size(), false);
    for (std::size_t g = 0; g < entries.size(); ++g) {
        if (entries[g].kind != Corvel::kPropertyKindGroup) continue;
        shown[g] = true;
        std::printf("%s (group %" PRIu32 ")\n", PropertyName(*entries[g].property).c_str(),
                    entries[g].id);
        for (std::size_t p = 0; p < entries.size(); ++p) {
            if (shown[p] || entries[p].parentId != entries[g].id) continue;
            shown[p] = true;
            PrintEnumeration(*entries[p].property, entries[p].id, "  ");
        }
    }
    for (std::size_t p = 0; p < entries.size(); ++p) {
        if (!shown[p]) PrintEnumeration(*entries[p].property, entries[p].id, "");
    }
}

}  // namespace

CLI::App* AddInfoCommand(CLI::App& app, InfoOptions& options) {
    CLI::App* info = app.add_subcommand(
        "info", "Show what an audio file holds, or the codec's identity, capabilities and "
                "settings for a target format");
    info->add_option("FILE", options.file,
                     "Audio file to describe (WAV or anything libsndfile reads): format, "
                     "sample size, rate, channels, frames, duration and, for WAV, whether "
                     "the header agrees with the file's length");
    info->add_flag("--json", options.json,
                   "Print one JSON object instead of text (fields in README.md, \"pcmhost "
                   "info --json\")");
    info->add_option("--format", options.format,
                     "Target format whose option lists to show (name or number; default any)");
    info->add_option("--plugin", options.plugin, "Codec module to load instead of the default")
        ->type_name("PATH");
    info->footer(TargetFormatHelp());
    return info;
}

namespace {

int DescribeFileCommand(const InfoOptions& options) {
    FileDescription description;
    std::string error;
    if (!DescribeFile(options.file, &description, &error)) {
        PrintError("cannot read " + options.file + ": " + error);
        return kExitFailure;
    }
    if (options.json) {
        std::printf("%s\n", FileDescriptionJson(description).dump(2).c_str());
    } else {
        PrintFileDescription(description);
    }
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

int RunInfo(const InfoOptions& options) {
    if (!options.file.empty()) return DescribeFileCommand(options);
    const TargetFormatEntry* format = nullptr;
    if (!ResolveTargetFormatOrComplain(options.format, &format)) return kExitUsage;

    PluginSession session;
    if (!session.Open(options.plugin.empty() ? DefaultModulePath() : options.plugin)) {
        return kExitFailure;
    }
    if (!session.ApplyTargetFormat(*format)) return kExitFailure;
    PrintIdentity(session);
    PrintCapabilities(session.Codec());
    PrintSettings(session.Codec(), *format);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace PcmHost
