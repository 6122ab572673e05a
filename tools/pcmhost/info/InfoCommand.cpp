// pcmhost info: what an audio file holds, or the codec's identity, its capability
// answers and its settings with their option lists for one target format.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/HostText.h"
#include "core/PluginSession.h"
#include "core/ShownName.h"
#include "core/TargetFormatOption.h"
#include "info/CapabilityText.h"
#include "info/FieldLines.h"
#include "core/Translation.h"
#include "info/FileCheck.h"
#include "info/FileInfo.h"
#include "info/InfoCommand.h"
#include "orxproperties/Properties.h"
#include "core/ProcessSetup.h"

#include <nlohmann/json.hpp>

namespace PcmHost {

using Corvel::VPtr;
using Corvel::VResult;

namespace {

// What the codec tells a host about itself, read once and then printed as text or JSON.
struct Identity {
    std::string kind, format, name, localisedName;
    std::uint32_t fourCC = 0;
    std::string fourCCText;  // unprintable bytes as '.'
};

struct CapabilityAnswer {
    std::uint32_t key = 0;
    std::string label;
    VResult result = 0;               // of the call that failed, or 0
    std::vector<std::uint8_t> value;  // empty: no answer
    std::string words;
};

struct SettingOption {
    std::uint32_t id = 0;
    std::string text;
    bool selected = false;
};

struct Setting {
    std::uint32_t id = 0;
    std::string name;
    bool enumeration = false;
    bool hasSelection = false;
    std::vector<SettingOption> options;
};

struct SettingGroup {
    bool isGroup = false;  // false: the properties whose parent is no group of the vault
    std::uint32_t id = 0;
    std::string name;
    std::vector<Setting> settings;
};

struct CodecDescription {
    std::string modulePath;
    Identity identity;
    std::vector<CapabilityAnswer> capabilities;
    std::optional<Corvel::VOutputFormatRecord> outputFormat;
    const TargetFormatEntry* targetFormat = nullptr;
    bool hasVault = false;
    std::vector<SettingGroup> groups;
};

Identity ReadIdentity(PluginSession& session) {
    Corvel::IVCodecIterator& iterator = session.Iterator();
    Corvel::IVCodecInfo2& codec = session.Codec();
    Identity identity;
    identity.kind = ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return iterator.GetCodecTypeName(0, buffer, length);
    });
    identity.format = ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return codec.GetFormatName(0, buffer, length);
    });
    identity.name = ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return codec.GetCodecName(buffer, length);
    });
    // The localised name's length is only known once it has been copied, so the
    // buffer is far larger than any name; the last character stays a terminator.
    std::vector<Corvel::UTF16Char> localised(4096, 0);
    std::uint32_t localisedLength = 0;
    if (codec.GetLocalizedCodecName(localised.data(), &localisedLength) != 0) localised[0] = 0;
    localised.back() = 0;
    identity.localisedName = Corvel::Runtime::ToUTF8(localised.data());

    codec.GetFourCC(&identity.fourCC);
    for (int index = 0; index < 4; ++index) {
        const char c = static_cast<char>((identity.fourCC >> (24 - 8 * index)) & 0xFF);
        identity.fourCCText += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return identity;
}

std::vector<CapabilityAnswer> ReadCapabilities(Corvel::IVCodecInfo2& codec) {
    std::vector<CapabilityAnswer> answers;
    for (const CapabilityKey& entry : CapabilityKeys()) {
        CapabilityAnswer answer{entry.key, entry.label, 0, {}, {}};
        std::uint32_t size = 0;
        std::uint32_t extra = 0;
        answer.result = codec.GetCodecProperty(entry.key, nullptr, nullptr, &size, nullptr, &extra);
        if (answer.result == 0 && size != 0 && size <= 64) {
            answer.value.resize(size, 0);
            answer.result = codec.GetCodecProperty(entry.key, nullptr, answer.value.data(), &size,
                                                   nullptr, &extra);
            if (answer.result != 0) answer.value.clear();
        }
        answer.words = answer.result == 0 && !answer.value.empty()
                           ? DescribeCapability(entry.key, answer.value)
                           : TrFormat("no answer ({1})", {HexCode(answer.result)});
        answers.push_back(std::move(answer));
    }
    return answers;
}

std::optional<Corvel::VOutputFormatRecord> ReadOutputFormat(Corvel::IVCodecInfo2& codec) {
    VPtr<Corvel::IVCodecOutputProperties> output;
    if (codec.QueryInterface(Corvel::IVCodecOutputProperties::iid, output.PutVoid()) != 0 ||
        !output) {
        return std::nullopt;
    }
    Corvel::VOutputFormatRecord record{};
    record.size = sizeof record;
    if (output->GetOutputFormat(&record) != 0) return std::nullopt;
    return record;
}

std::string PropertyName(Corvel::CVProperty& property) {
    return ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return property.GetName(buffer, length);
    });
}

Setting ReadSetting(Corvel::CVProperty& property, std::uint32_t id) {
    Setting setting;
    setting.id = id;
    setting.name = PropertyName(property);
    VPtr<Corvel::IVEnumProperty> enumeration;
    if (property.QueryInterface(Corvel::IVEnumProperty::iid, enumeration.PutVoid()) != 0 ||
        !enumeration) {
        return setting;
    }
    setting.enumeration = true;
    std::uint32_t selected = 0;
    setting.hasSelection = enumeration->GetCurSelId(&selected) == 0;
    std::uint32_t count = 0;
    enumeration->GetEntryCount(&count);
    for (std::uint32_t index = 0; index < count; ++index) {
        SettingOption option;
        option.text = ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
            return enumeration->GetEntryAt(index, &option.id, buffer, length);
        });
        option.selected = setting.hasSelection && option.id == selected;
        setting.options.push_back(std::move(option));
    }
    return setting;
}

struct VaultEntry {
    VPtr<Corvel::CVProperty> property;
    std::uint32_t id = 0;
    std::uint32_t parentId = 0;
    std::uint32_t kind = 0;
};

// Each group with the properties that name it as parent, then any property whose
// parent is not a group of this vault.
std::vector<SettingGroup> ReadSettings(Corvel::CVPropertyVault& vault) {
    std::uint32_t count = 0;
    vault.GetPropertyCount(&count);
    std::vector<VaultEntry> entries;
    for (std::uint32_t index = 0; index < count; ++index) {
        VaultEntry entry;
        if (vault.GetPropertyAt(index, entry.property.Put()) != 0 || !entry.property) continue;
        entry.property->GetId(&entry.id);
        entry.property->GetParentId(&entry.parentId);
        entry.property->GetKind(&entry.kind);
        entries.push_back(std::move(entry));
    }
    std::vector<SettingGroup> groups;
    std::vector<bool> taken(entries.size(), false);
    for (std::size_t g = 0; g < entries.size(); ++g) {
        if (entries[g].kind != Corvel::kPropertyKindGroup) continue;
        taken[g] = true;
        SettingGroup group{true, entries[g].id, PropertyName(*entries[g].property), {}};
        for (std::size_t p = 0; p < entries.size(); ++p) {
            if (taken[p] || entries[p].parentId != entries[g].id) continue;
            taken[p] = true;
            group.settings.push_back(ReadSetting(*entries[p].property, entries[p].id));
        }
        groups.push_back(std::move(group));
    }
    SettingGroup loose;
    for (std::size_t p = 0; p < entries.size(); ++p) {
        if (!taken[p]) loose.settings.push_back(ReadSetting(*entries[p].property, entries[p].id));
    }
    if (!loose.settings.empty()) groups.push_back(std::move(loose));
    return groups;
}

CodecDescription ReadCodec(PluginSession& session, const TargetFormatEntry& format) {
    CodecDescription codec;
    codec.modulePath = session.ModulePath();
    codec.identity = ReadIdentity(session);
    codec.capabilities = ReadCapabilities(session.Codec());
    codec.outputFormat = ReadOutputFormat(session.Codec());
    codec.targetFormat = &format;
    VPtr<Corvel::CVPropertyVault> vault;
    if (session.Codec().GetPropertyVault(vault.Put()) == 0 && vault) {
        codec.hasVault = true;
        codec.groups = ReadSettings(*vault);
    }
    return codec;
}

void PrintSetting(const Setting& setting, const char* indent) {
    std::printf("%s%s\n", indent,
                TrFormat("{1} (property {2})", {setting.name, std::to_string(setting.id)}).c_str());
    if (!setting.enumeration) {
        std::printf("%s  %s\n", indent, Tr("(not an enumeration)"));
        return;
    }
    if (setting.options.empty()) std::printf("%s  %s\n", indent, Tr("(no options)"));
    for (const SettingOption& option : setting.options) {
        std::printf("%s  [%c] %s (%" PRIu32 ")\n", indent, option.selected ? 'x' : ' ',
                    option.text.c_str(), option.id);
    }
    if (!setting.hasSelection) std::printf("%s  %s\n", indent, Tr("nothing selected"));
}

void PrintCodec(const CodecDescription& codec) {
    const Identity& id = codec.identity;
    char fourCC[16];
    std::snprintf(fourCC, sizeof fourCC, "0x%08" PRIX32, id.fourCC);
    const std::vector<Field> identity = {
        {Tr("Module:"), EscapeControls(codec.modulePath)},
        {Tr("Codec kind:"), id.kind},
        {Tr("Format name:"), id.format},
        {Tr("Codec name:"), id.name},
        {Tr("Localised name:"), id.localisedName},
        {Tr("Four-character code:"), id.fourCCText + " (" + fourCC + ")"}};
    const Field output{Tr("Output format:"),
                       codec.outputFormat ? DescribeOutputFormat(*codec.outputFormat) : ""};
    std::vector<Field> all = identity;
    all.push_back(output);
    const std::size_t column = ValueColumn(all, 21);
    for (const Field& field : identity) PrintField(field, column);

    // One line per capability key: what the host takes it for, the answer in words and
    // the key, so that the words can be traced to the call.
    std::printf("\n%s\n", Tr("Capabilities (GetCodecProperty):"));
    std::vector<Field> capabilities;
    std::size_t labelWidth = 34;
    std::size_t wordsWidth = 26;
    for (const CapabilityAnswer& answer : codec.capabilities) {
        // TRANSLATORS: a label before its value.
        capabilities.push_back({TrFormat("{1}:", {Tr(answer.label.c_str())}), answer.words});
        labelWidth = std::max(labelWidth, TextWidth(capabilities.back().first));
        wordsWidth = std::max(wordsWidth, TextWidth(answer.words));
    }
    for (std::size_t index = 0; index < capabilities.size(); ++index) {
        char key[16];
        std::snprintf(key, sizeof key, "0x%" PRIX32, codec.capabilities[index].key);
        std::printf("  %s %s %s\n", PadRight(capabilities[index].first, labelWidth).c_str(),
                    PadRight(capabilities[index].second, wordsWidth).c_str(),
                    // TRANSLATORS: the GetCodecProperty key a capability was asked with.
                    TrFormat("key {1}", {key}).c_str());
    }
    if (codec.outputFormat) PrintField(output, column);

    const TargetFormatEntry& format = *codec.targetFormat;
    std::printf("\n%s\n", TrFormat("Settings for target format {1} ({2}, --format {3}):",
                                   {std::to_string(format.number), format.name, format.alias})
                              .c_str());
    if (!codec.hasVault) {
        std::printf("  %s\n", Tr("(the codec has no property vault)"));
        return;
    }
    for (const SettingGroup& group : codec.groups) {
        if (group.isGroup) {
            std::printf(
                "%s\n",
                TrFormat("{1} (group {2})", {group.name, std::to_string(group.id)}).c_str());
        }
        for (const Setting& setting : group.settings) {
            PrintSetting(setting, group.isGroup ? "  " : "");
        }
    }
}

nlohmann::ordered_json SettingJson(const Setting& setting) {
    nlohmann::ordered_json json{
        {"id", setting.id}, {"name", setting.name}, {"enumeration", setting.enumeration}};
    json["options"] = nlohmann::ordered_json::array();
    nlohmann::ordered_json selected = nullptr;
    for (const SettingOption& option : setting.options) {
        json["options"].push_back({{"id", option.id}, {"text", option.text}});
        if (option.selected) selected = option.id;
    }
    json["selected"] = selected;
    return json;
}

nlohmann::ordered_json CodecJson(const CodecDescription& codec) {
    const Identity& id = codec.identity;
    nlohmann::ordered_json json;
    json["kind"] = "codec";
    json["module"] = codec.modulePath;
    json["codec_kind"] = id.kind;
    json["format_name"] = id.format;
    json["codec_name"] = id.name;
    json["localised_name"] = id.localisedName;
    json["four_cc"] = {{"text", id.fourCCText}, {"value", id.fourCC}};
    json["capabilities"] = nlohmann::ordered_json::array();
    for (const CapabilityAnswer& answer : codec.capabilities) {
        nlohmann::ordered_json bytes = nlohmann::ordered_json::array();
        for (const std::uint8_t byte : answer.value) bytes.push_back(byte);
        json["capabilities"].push_back({{"key", answer.key},
                                        {"label", answer.label},
                                        {"answered", !answer.value.empty()},
                                        {"result", answer.result},
                                        {"bytes", bytes},
                                        {"text", answer.words}});
    }
    if (codec.outputFormat) {
        const Corvel::VOutputFormatRecord& record = *codec.outputFormat;
        json["output_format"] = {{"bits_per_sample", record.bitsPerSample},
                                 {"channel_type", record.channelType},
                                 {"sample_rate", record.sampleRate},
                                 {"sample_size_code", record.sampleSizeCode},
                                 {"text", DescribeOutputFormat(record)}};
    } else {
        json["output_format"] = nullptr;
    }
    const TargetFormatEntry& format = *codec.targetFormat;
    json["target_format"] = {
        {"number", format.number}, {"name", format.name}, {"alias", format.alias}};
    if (!codec.hasVault) {
        json["settings"] = nullptr;
        return json;
    }
    json["settings"] = nlohmann::ordered_json::array();
    for (const SettingGroup& group : codec.groups) {
        nlohmann::ordered_json entry{
            {"group", group.isGroup ? nlohmann::ordered_json(group.id) : nullptr},
            {"name", group.isGroup ? nlohmann::ordered_json(group.name) : nullptr}};
        entry["properties"] = nlohmann::ordered_json::array();
        for (const Setting& setting : group.settings)
            entry["properties"].push_back(SettingJson(setting));
        json["settings"].push_back(std::move(entry));
    }
    return json;
}

// A module's texts and a file's name may be any bytes: invalid UTF-8 becomes U+FFFD
// instead of aborting the output.
void PrintJson(const nlohmann::ordered_json& json) {
    std::printf("%s\n",
                json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

}  // namespace

CLI::App* AddInfoCommand(CLI::App& app, InfoOptions& options) {
    CLI::App* info = app.add_subcommand(
        "info", Tr("Show what an audio file holds, or the codec's identity, capabilities and "
                   "settings for a target format"));
    info->add_option("FILE", options.files,
                     Tr("Audio files to describe (WAV or anything libsndfile reads; - for "
                        "standard input): format, sample size, rate, channels, frames, duration "
                        "and, for WAV, whether the header agrees with the file's length"));
    info->add_flag("--check", options.check,
                   Tr("One line per FILE: sound, or what is damaged (every frame is decoded); "
                      "with --format also whether the codec takes it as it is. Exit status 0 "
                      "only when every FILE is sound (and fits)"));
    info->add_flag("--json", options.json,
                   Tr("Print one JSON object instead of text (its fields: man pcmhost, JSON "
                      "OUTPUT)"));
    CLI::Option* format = AddTargetFormatOption(
        *info, &options.format,
        Tr("Target format whose option lists to show, or with --check that each FILE must fit "
           "(name or number; default any)"));
    info->add_option("--plugin", options.plugin, Tr("Codec module to load instead of the default"))
        ->type_name("PATH");
    info->footer(TargetFormatHelp());
    info->callback([&options, format] { options.formatGiven = format->count() > 0; });
    return info;
}

namespace {

int FileCommand(const InfoOptions& options) {
    FileCheckOptions files{options.files, nullptr, options.plugin, options.check, options.json};
    if (options.formatGiven) {
        if (!options.check) {
            PrintError(
                Tr("--format with a FILE asks whether it fits, which needs --check "
                   "(pcmhost info --check --format NAME FILE)"));
            return kExitUsage;
        }
        files.format = options.format;
    }
    return RunFileCommand(files);
}

}  // namespace

int RunInfo(const InfoOptions& options) {
    if (!options.files.empty()) return FileCommand(options);
    if (options.check) {
        PrintError(Tr("--check needs a FILE to check"));
        return kExitUsage;
    }
    const TargetFormatEntry& format = *options.format;

    PluginSession session;
    if (!session.Open(options.plugin.empty() ? DefaultModulePath() : options.plugin)) {
        return kExitFailure;
    }
    if (!session.ApplyTargetFormat(format)) return kExitFailure;
    // The JSON's words are English whatever the language: its fields are for machines.
    std::optional<EnglishTexts> english;
    if (options.json) english.emplace();
    const CodecDescription codec = ReadCodec(session, format);
    if (options.json) {
        PrintJson(CodecJson(codec));
    } else {
        PrintCodec(codec);
    }
    return FlushStandardOutput() ? kExitSuccess : kExitFailure;
}

}  // namespace PcmHost
