// The option lists of the three settings per target format, the update operations
// that rebuild a setting's list or read its selection back, and the vault walk.
#pragma once

#include <cstdint>
#include <span>

#include "TargetFormats.h"
#include "corvel/VTypes.h"
#include "settings/SettingsContext.h"

namespace Corvel {

class CVProperty;
class CVPropertyVault;

// Identifiers of the settings group and its three properties.
inline constexpr std::uint32_t kSettingsGroupId = 35;
inline constexpr std::uint32_t kChannelsPropertyId = 12;
inline constexpr std::uint32_t kSampleSizePropertyId = 13;
inline constexpr std::uint32_t kSampleRatePropertyId = 14;

// Defaults of the three settings.
inline constexpr std::uint32_t kDefaultChannelCount = 2;
inline constexpr std::uint32_t kDefaultSampleSize = 16;
inline constexpr std::uint32_t kDefaultSampleRate = 48000;

// Update modes.
inline constexpr std::uint32_t kUpdateRebuildList = 0x1;
inline constexpr std::uint32_t kUpdateSelectThroughInterface = 0x2;
inline constexpr std::uint32_t kUpdateReadSelection = 0x8;

enum class Setting { Channels, SampleSize, SampleRate };

// Which list: the settings build uses the build lists, the update operations the
// update lists; they differ only in the sample-rate list of MPEG1 and MPEG2.
enum class ListPurpose { Build, Update };

// The entries that the target format offers for the setting, in display order (its
// row's lists, TargetFormats.h).
std::span<const OptionEntry> OptionList(Setting setting, std::uint32_t targetFormat,
                                        ListPurpose purpose);

// mode: kUpdateRebuildList refills the list for the context's target format and
// selects the context's value (kUpdateSelectThroughInterface: through SetCurSelById);
// without it the property's selection is read into the context's value.
VResult UpdateChannelsProperty(CVProperty* property, std::uint32_t mode, SettingsContext* context);
VResult UpdateSampleSizeProperty(CVProperty* property, std::uint32_t mode,
                                 SettingsContext* context);
VResult UpdateSampleRateProperty(CVProperty* property, std::uint32_t mode,
                                 SettingsContext* context);

using UpdateOperation = VResult (*)(CVProperty* property, std::uint32_t mode,
                                    SettingsContext* context);

// The update operation of setting property `propertyId` (12, 13, 14); null otherwise.
UpdateOperation UpdateOperationFor(std::uint32_t propertyId);

// Applies the matching update operation to every setting property of the vault;
// returns the result of the last one called (0 when none).
VResult UpdateVaultProperties(CVPropertyVault* vault, SettingsContext* context, std::uint32_t mode);

}  // namespace Corvel
