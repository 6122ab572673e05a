#include "settings/SettingsBuild.h"

#include "LocalizationKeys.h"
#include "codec/CodecInfo.h"
#include "orxproperties/Properties.h"
#include "settings/OptionLists.h"

namespace Corvel {

namespace {

// The group constructor's display order and flags, which the library keeps as given.
constexpr std::uint32_t kGroupParentId = 0;
constexpr std::uint32_t kGroupDisplayOrder = 6;
constexpr std::uint32_t kGroupFlags = 0;

struct SettingPropertyDescription {
    std::uint32_t id;
    Setting setting;
    const char* nameKey;
    const char* descriptionKey;
    std::uint32_t defaultSelection;
};

// The three settings in the order in which the build creates and registers them.
constexpr SettingPropertyDescription kSettingProperties[] = {
    {kChannelsPropertyId, Setting::Channels, Keys::kChannelsName, Keys::kChannelsDescription,
     kDefaultChannelCount},
    {kSampleSizePropertyId, Setting::SampleSize, Keys::kSampleSizeName,
     Keys::kSampleSizeDescription, kDefaultSampleSize},
    {kSampleRatePropertyId, Setting::SampleRate, Keys::kSampleRateName,
     Keys::kSampleRateDescription, kDefaultSampleRate},
};

// What a build without source works on: the codec members it reaches.
struct GroupBuild {
    CVPropertyVault& vault;
    IVStringService& strings;
    IVServicesManager* servicesManager;
    IVHostContext* hostContext;
    SettingsContext* callbackContext;
    std::vector<std::uint32_t>& callbackIds;
    // Read for each property's list, not once: the host may change the target format
    // through a callback registered earlier in this build, which rebuilds only the
    // properties already made.
    const SettingValue& targetFormat;
};

void RegisterFor(GroupBuild& build, std::uint32_t propertyId) {
    if (!build.hostContext) return;
    // Teardown unregisters every id kept, so only an id that the host gave is kept: one
    // that a failed registration left unwritten would unregister a registration of
    // someone else's, or one that does not exist.
    constexpr std::uint32_t kNoId = 0;
    std::uint32_t registrationId = kNoId;
    // Room for the id before the registration: an id that could not be kept would never
    // be unregistered, and the host would call back into a codec that is gone.
    build.callbackIds.reserve(build.callbackIds.size() + 1);
    VResult registered = kVResultFailed;
    try {
        registered = build.hostContext->RegisterCallback(propertyId, &OnPropertyChanged,
                                                         build.callbackContext, &registrationId);
    } catch (...) {
        // A host that wrote an id before it threw may hold the registration: the id is
        // kept (the room is reserved, so this cannot throw) for teardown to remove.
        if (registrationId != kNoId) build.callbackIds.push_back(registrationId);
        throw;
    }
    if (registered == kVResultOK || registrationId != kNoId) {
        build.callbackIds.push_back(registrationId);
    }
}

void AddGroup(GroupBuild& build) {
    VPtr<CVGroupProperty> group;
    {
        const UTF16String name = build.strings.GetString(Keys::kGroupName);
        const UTF16String description = build.strings.GetString(Keys::kGroupDescription);
        group = VPtr<CVGroupProperty>::Adopt(
            new CVGroupProperty(name.c_str(), description.c_str(), kGroupParentId, kSettingsGroupId,
                                kGroupDisplayOrder, kGroupFlags, build.servicesManager, nullptr));
    }
    build.vault.AddProperty(group.Get());
}

void AddSettingProperty(GroupBuild& build, const SettingPropertyDescription& described) {
    VPtr<CVEnumProperty> property;
    {
        const UTF16String name = build.strings.GetString(described.nameKey);
        const UTF16String description = build.strings.GetString(described.descriptionKey);
        property = VPtr<CVEnumProperty>::Adopt(
            new CVEnumProperty(name.c_str(), description.c_str(), kSettingsGroupId, described.id,
                               build.servicesManager, nullptr, kVDataTypeEnumeration));
    }
    const auto entries =
        OptionList(described.setting, build.targetFormat.load(), ListPurpose::Build);
    for (const OptionEntry& entry : entries) {
        const UTF16String text = build.strings.GetString(entry.displayKey);
        property->AddEnumString(text.c_str(), entry.id);
    }
    if (!entries.empty()) property->SetDirectCurSelById(described.defaultSelection);
    build.vault.AddProperty(property.Get());
    property.Reset();
    RegisterFor(build, described.id);
}

// Removes the earlier registrations. One the host failed to remove stays in the list:
// it may still be live, and teardown tries it again and keeps the callback context alive
// when it fails once more. A throw keeps the one that threw and those not yet tried.
void UnregisterEarlier(GroupBuild& build) {
    if (!build.hostContext) {
        build.callbackIds.clear();
        return;
    }
    std::vector<std::uint32_t>& ids = build.callbackIds;
    std::vector<std::uint32_t> stillRegistered;
    // Room for every id, so that nothing below throws but the host.
    stillRegistered.reserve(ids.size());
    for (auto id = ids.begin(); id != ids.end(); ++id) {
        try {
            if (build.hostContext->UnregisterCallback(*id) != kVResultOK) {
                stillRegistered.push_back(*id);
            }
        } catch (...) {
            stillRegistered.insert(stillRegistered.end(), id, ids.end());
            ids.swap(stillRegistered);
            throw;
        }
    }
    ids.swap(stillRegistered);
}

// False when a failure (an allocation, a host call that throws) stopped the build: what
// was created and registered before it stays, for teardown to remove.
bool BuildGroup(GroupBuild& build) {
    build.vault.RemoveAllProperties();
    try {
        UnregisterEarlier(build);
        RegisterFor(build, kTargetFormatPropertyId);
        AddGroup(build);
        for (const SettingPropertyDescription& described : kSettingProperties) {
            AddSettingProperty(build, described);
        }
    } catch (...) {
        return false;
    }
    return true;
}

// Reads the source's selections into the codec's settings, then brings the codec's
// own lists in line with them.
VResult AdoptSource(CVPropertyVault& source, CVPropertyVault* ownVault, SettingsContext& working) {
    const VResult read = UpdateVaultProperties(&source, &working, kUpdateReadSelection);
    if (read != kVResultOK) return read;

    // The first walk selects through the enumeration interface, the path on which the
    // library tells its mediator; its fallbacks must not decide the outcome, so the
    // values read are put back before the final walk selects directly.
    const std::uint32_t channels = working.channelCount->load();
    const std::uint32_t rate = working.sampleRate->load();
    const std::uint32_t size = working.sampleSize->load();
    UpdateVaultProperties(ownVault, &working, kUpdateRebuildList | kUpdateSelectThroughInterface);
    working.channelCount->store(channels);
    working.sampleRate->store(rate);
    working.sampleSize->store(size);

    return UpdateVaultProperties(ownVault, &working, kUpdateRebuildList);
}

}  // namespace

VResult BuildSettings(CPCMAudioCodecInfo& codec, CVPropertyVault* source) {
    DepthLockHolder hold(&codec.stateLock);
    if (!codec.stringService || !codec.servicesManager) return kVResultSettingsUnavailable;

    // An adoption of a source is one step for a settings callback on another thread: it
    // neither sees the defaults in passing nor writes older values over the adopted
    // ones. The lock is not held where the build (un)registers callbacks, which waits
    // for callbacks in flight.
    std::unique_lock settings(codec.settingsStore->lock);
    codec.sampleRate.store(kDefaultSampleRate);
    codec.sampleSize.store(kDefaultSampleSize);
    codec.channelCount.store(kDefaultChannelCount);

    if (source) {
        SettingsContext working = {nullptr,
                                   codec.stringService,
                                   codec.servicesManager.Get(),
                                   &codec.targetFormat,
                                   &codec.sampleSize,
                                   &codec.sampleRate,
                                   &codec.channelCount};
        return AdoptSource(*source, codec.propertyVault.Get(), working);
    }

    settings.unlock();
    if (!codec.propertyVault) return kVResultOK;
    GroupBuild build = {*codec.propertyVault,        *codec.stringService,
                        codec.servicesManager.Get(), codec.hostContext.Get(),
                        codec.settingsContext.get(), codec.callbackIds,
                        codec.targetFormat};
    // A codec whose group or registrations are incomplete would answer the host's
    // settings wrongly, or miss its changes: it is not handed out.
    return BuildGroup(build) ? kVResultOK : kVResultCreationFailed;
}

}  // namespace Corvel
