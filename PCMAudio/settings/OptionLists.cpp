#include "settings/OptionLists.h"

#include <algorithm>
#include <cstddef>

#include "LocalizationKeys.h"
#include "TargetFormats.h"
#include "corvel/IVServices.h"
#include "orxproperties/Properties.h"

namespace Corvel {

namespace {

using OptionSpan = std::span<const OptionEntry>;

// Every entry a setting can offer, in the order in which every list shows them.
constexpr OptionEntry kChannelEntries[] = {
    {1, Keys::kChannelsMono},
    {2, Keys::kChannelsStereo},
};
constexpr OptionEntry kSampleSizeEntries[] = {
    {8, Keys::kSampleSize8},   {16, Keys::kSampleSize16}, {20, Keys::kSampleSize20},
    {24, Keys::kSampleSize24}, {32, Keys::kSampleSize32},
};
constexpr OptionEntry kSampleRateEntries[] = {
    {8000, Keys::kSampleRate8000},   {11000, Keys::kSampleRate11000},
    {11025, Keys::kSampleRate11025}, {16000, Keys::kSampleRate16000},
    {22000, Keys::kSampleRate22000}, {22050, Keys::kSampleRate22050},
    {32000, Keys::kSampleRate32000}, {44000, Keys::kSampleRate44000},
    {44100, Keys::kSampleRate44100}, {48000, Keys::kSampleRate48000},
    {96000, Keys::kSampleRate96000},
};

// The entries from id `first` through id `last`. Every list is such a run, which keeps
// the display order; an id that the entries lack does not compile.
template <std::size_t N>
consteval OptionSpan Run(const OptionEntry (&entries)[N], std::uint32_t first,
                         std::uint32_t last) {
    std::size_t begin = N;
    std::size_t end = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (entries[i].id == first) begin = i;
        if (entries[i].id == last) end = i + 1;
    }
    if (begin >= end) throw "an option list names an entry that does not exist";
    return OptionSpan(entries + begin, end - begin);
}

constexpr OptionSpan kNoEntries{};
constexpr OptionSpan kMonoAndStereo = Run(kChannelEntries, 1, 2);
constexpr OptionSpan kStereoOnly = Run(kChannelEntries, 2, 2);
constexpr OptionSpan k16BitOnly = Run(kSampleSizeEntries, 16, 16);
constexpr OptionSpan kEverySampleSize = Run(kSampleSizeEntries, 8, 32);
constexpr OptionSpan k48kHzOnly = Run(kSampleRateEntries, 48000, 48000);
constexpr OptionSpan k48And96kHz = Run(kSampleRateEntries, 48000, 96000);
constexpr OptionSpan kEverySampleRate = Run(kSampleRateEntries, 8000, 96000);

struct FormatOptions {
    std::uint32_t targetFormat;
    OptionSpan channels;
    OptionSpan sampleSizes;
    OptionSpan buildSampleRates;
    OptionSpan updateSampleRates;
};

constexpr FormatOptions kFormatOptions[] = {
    // target format                     channels        sample sizes  rates: build  update
    {TargetFormat::kMPEG1,                 kMonoAndStereo, k16BitOnly,   k48kHzOnly,  k48And96kHz},
    {TargetFormat::kVCD,                   kNoEntries,     kNoEntries,   kNoEntries,  kNoEntries},
    {TargetFormat::kMPEG2,                 kMonoAndStereo, k16BitOnly,   k48kHzOnly,  k48And96kHz},
    {TargetFormat::kSVCD,                  kNoEntries,     kNoEntries,   kNoEntries,  kNoEntries},
    {TargetFormat::kDVD,                   kStereoOnly,    k16BitOnly,   k48kHzOnly,  k48kHzOnly},
    {TargetFormat::kH264BluRay,            kStereoOnly,    k16BitOnly,   k48kHzOnly,  k48kHzOnly},
    {TargetFormat::kH264BluRayAlternate,   kStereoOnly,    k16BitOnly,   k48kHzOnly,  k48kHzOnly},
    {TargetFormat::kMPEG2BluRay,           kStereoOnly,    k16BitOnly,   k48kHzOnly,  k48kHzOnly},
    {TargetFormat::kMPEG2BluRayAlternate,  kStereoOnly,    k16BitOnly,   k48kHzOnly,  k48kHzOnly},
};

// A format without rules offers every entry; its targetFormat field is not read.
constexpr FormatOptions kUnrestricted = {0, kMonoAndStereo, kEverySampleSize, kEverySampleRate,
                                         kEverySampleRate};

const FormatOptions& OptionsFor(std::uint32_t targetFormat) {
    const auto* found = std::find_if(
        std::begin(kFormatOptions), std::end(kFormatOptions),
        [targetFormat](const FormatOptions& row) { return row.targetFormat == targetFormat; });
    return found != std::end(kFormatOptions) ? *found : kUnrestricted;
}

// Where the three update operations differ.
struct SettingRules {
    Setting setting;
    SettingValue* SettingsContext::*value;
    std::uint32_t defaultValue;
    bool selectsDefaultFirst;  // default selected before the current value
    bool fallsBackToDefault;   // a value the list lacks is replaced by the default
    bool acceptsIntegerValue;  // a property with the integer-value interface only will do
};

constexpr SettingRules kChannelsRules = {Setting::Channels, &SettingsContext::channelCount,
                                         kDefaultChannelCount, true, true, false};
// A sample size that the list lacks is kept: the encoding's validation decides on it,
// while the list shows the default.
constexpr SettingRules kSampleSizeRules = {Setting::SampleSize, &SettingsContext::sampleSize,
                                           kDefaultSampleSize, true, false, true};
constexpr SettingRules kSampleRateRules = {Setting::SampleRate, &SettingsContext::sampleRate,
                                           kDefaultSampleRate, false, true, false};

// A value no kind of the library has: a property whose kind cannot be read is then
// not mistaken for the group.
constexpr std::uint32_t kKindNotRead = 25;

// Only a selection that was read is stored: a property without one leaves the setting
// as it was, the default or a value read before, never a 0 that nobody selected.
VResult ReadSelection(IVEnumProperty& enumeration, SettingValue& value) {
    std::uint32_t selected = 0;
    const VResult result = enumeration.GetCurSelId(&selected);
    if (result == kVResultOK) value.store(selected);
    return result;
}

VResult UpdateFromIntegerValue(CVProperty& property, std::uint32_t mode, SettingValue* value) {
    VPtr<IVIntegerValue> integer;
    if (property.QueryInterface(iidOf<IVIntegerValue>(), integer.PutVoid()) != kVResultOK) {
        integer.Reset();
    }
    if (!integer) return kVResultPropertyInterfaceMissing;
    // A plain integer has no list to rebuild.
    if ((mode & kUpdateRebuildList) != 0) return kVResultOK;
    // Guards a caller that broke the context contract instead of crashing the host.
    if (!value) return kVResultNullPointer;
    std::int32_t read = 0;
    const VResult result = integer->GetIntValue(&read);
    if (result == kVResultOK) value->store(static_cast<std::uint32_t>(read));
    return result;
}

VResult RebuildList(const SettingRules& rules, CVEnumProperty& list, std::uint32_t mode,
                    const SettingsContext& context, SettingValue& value) {
    list.RemoveAllEnumStrings();
    const OptionSpan entries =
        OptionList(rules.setting, context.targetFormat->load(), ListPurpose::Update);
    for (const OptionEntry& entry : entries) {
        const UTF16String text = context.stringService->GetString(entry.displayKey);
        list.AddEnumString(text.c_str(), entry.id);
    }
    if (rules.selectsDefaultFirst && !entries.empty()) {
        list.SetDirectCurSelById(rules.defaultValue);
    }

    const std::uint32_t current = value.load();
    VResult result = (mode & kUpdateSelectThroughInterface) != 0
                         ? list.SetCurSelById(current)
                         : list.SetDirectCurSelById(current);
    if (result != kVResultOK && rules.fallsBackToDefault) {
        result = list.SetDirectCurSelById(rules.defaultValue);
        // Written even when the list is empty, so the codec never keeps a value that
        // the format does not offer.
        value.store(rules.defaultValue);
    }
    return result;
}

VResult UpdateSettingProperty(const SettingRules& rules, CVProperty* property,
                              std::uint32_t mode, SettingsContext* context) {
    if (!property || !context) return kVResultNullPointer;
    SettingValue* value = context->*rules.value;

    VPtr<IVEnumProperty> enumeration;
    if (property->QueryInterface(iidOf<IVEnumProperty>(), enumeration.PutVoid()) != kVResultOK) {
        enumeration.Reset();
    }
    if (!enumeration) {
        if (!rules.acceptsIntegerValue) return kVResultPropertyInterfaceMissing;
        return UpdateFromIntegerValue(*property, mode, value);
    }

    const bool rebuild = (mode & kUpdateRebuildList) != 0;
    // Guards a caller that broke the context contract instead of crashing the host.
    if (!value || (rebuild && (!context->targetFormat || !context->stringService))) {
        return kVResultNullPointer;
    }
    if (!rebuild) return ReadSelection(*enumeration, *value);
    // The library hands out its CVEnumProperty as the enumeration interface; the list
    // functions belong to that class.
    return RebuildList(rules, static_cast<CVEnumProperty&>(*enumeration), mode, *context,
                       *value);
}

struct SettingPropertyUpdate {
    std::uint32_t propertyId;
    UpdateOperation update;
};

constexpr SettingPropertyUpdate kSettingPropertyUpdates[] = {
    {kChannelsPropertyId, &UpdateChannelsProperty},
    {kSampleSizePropertyId, &UpdateSampleSizeProperty},
    {kSampleRatePropertyId, &UpdateSampleRateProperty},
};

}  // namespace

std::span<const OptionEntry> OptionList(Setting setting, std::uint32_t targetFormat,
                                        ListPurpose purpose) {
    const FormatOptions& options = OptionsFor(targetFormat);
    switch (setting) {
        case Setting::Channels:
            return options.channels;
        case Setting::SampleSize:
            return options.sampleSizes;
        case Setting::SampleRate:
            return purpose == ListPurpose::Build ? options.buildSampleRates
                                                 : options.updateSampleRates;
    }
    return kNoEntries;
}

VResult UpdateChannelsProperty(CVProperty* property, std::uint32_t mode,
                               SettingsContext* context) {
    return UpdateSettingProperty(kChannelsRules, property, mode, context);
}

VResult UpdateSampleSizeProperty(CVProperty* property, std::uint32_t mode,
                                 SettingsContext* context) {
    return UpdateSettingProperty(kSampleSizeRules, property, mode, context);
}

VResult UpdateSampleRateProperty(CVProperty* property, std::uint32_t mode,
                                 SettingsContext* context) {
    return UpdateSettingProperty(kSampleRateRules, property, mode, context);
}

UpdateOperation UpdateOperationFor(std::uint32_t propertyId) {
    for (const SettingPropertyUpdate& row : kSettingPropertyUpdates) {
        if (row.propertyId == propertyId) return row.update;
    }
    return nullptr;
}

VResult UpdateVaultProperties(CVPropertyVault* vault, SettingsContext* context,
                              std::uint32_t mode) {
    if (!vault || !context) return kVResultNullPointer;

    std::uint32_t count = 0;
    vault->GetPropertyCount(&count);
    VResult result = kVResultOK;
    for (std::uint32_t index = 0; index < count; ++index) {
        VPtr<CVProperty> property;
        vault->GetPropertyAt(index, property.Put());
        if (!property) continue;
        std::uint32_t id = 0;
        property->GetId(&id);
        std::uint32_t kind = kKindNotRead;
        property->GetKind(&kind);
        if (kind == kPropertyKindGroup) continue;
        if (const UpdateOperation update = UpdateOperationFor(id)) {
            result = update(property.Get(), mode, context);
        }
    }
    return result;
}

}  // namespace Corvel
