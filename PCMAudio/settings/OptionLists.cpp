#include "settings/OptionLists.h"

#include "TargetFormats.h"
#include "corvel/IVServices.h"
#include "orxproperties/Properties.h"

namespace Corvel {

namespace {

// Where the three update operations differ.
struct SettingRules {
    Setting setting;
    SettingValue* SettingsContext::*value;
    std::uint32_t defaultValue;
    bool selectsDefaultFirst;  // default selected before the current value
    bool fallsBackToDefault;   // a value the list lacks is replaced by the default
    bool acceptsIntegerValue;  // a property with the integer-value interface only will do
};

constexpr SettingRules kChannelsRules = {
    Setting::Channels, &SettingsContext::channelCount, kDefaultChannelCount, true, true, false};
// A sample size that the list lacks is kept: the encoding's validation decides on it,
// while the list shows the default.
constexpr SettingRules kSampleSizeRules = {
    Setting::SampleSize, &SettingsContext::sampleSize, kDefaultSampleSize, true, false, true};
constexpr SettingRules kSampleRateRules = {
    Setting::SampleRate, &SettingsContext::sampleRate, kDefaultSampleRate, false, true, false};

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

VResult UpdateSettingProperty(const SettingRules& rules, CVProperty* property, std::uint32_t mode,
                              SettingsContext* context) {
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
    return RebuildList(rules, static_cast<CVEnumProperty&>(*enumeration), mode, *context, *value);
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
    const FormatOptions& options = TargetFormatRowFor(targetFormat).options;
    switch (setting) {
    case Setting::Channels: return options.channels;
    case Setting::SampleSize: return options.sampleSizes;
    case Setting::SampleRate:
        return purpose == ListPurpose::Build ? options.buildSampleRates : options.updateSampleRates;
    }
    return {};
}

VResult UpdateChannelsProperty(CVProperty* property, std::uint32_t mode, SettingsContext* context) {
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
