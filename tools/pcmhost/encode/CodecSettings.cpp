#include "encode/CodecSettings.h"

#include "core/HostText.h"
#include "orxproperties/Properties.h"

namespace PcmHost {

using Corvel::VPtr;

namespace {

OfferedValues ReadOffered(Corvel::CVPropertyVault& vault, std::uint32_t id) {
    OfferedValues offered;
    VPtr<Corvel::CVProperty> property;
    std::uint32_t position = 0;
    if (vault.FindProperty(id, property.Put(), &position) != Corvel::kVResultOK || !property) {
        return offered;
    }
    VPtr<Corvel::IVEnumProperty> enumeration;
    if (property->QueryInterface(Corvel::IVEnumProperty::iid, enumeration.PutVoid()) !=
            Corvel::kVResultOK ||
        !enumeration) {
        return offered;
    }
    std::uint32_t count = 0;
    if (enumeration->GetEntryCount(&count) != Corvel::kVResultOK) return offered;
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t value = 0;
        std::string text = ReadText([&](Corvel::UTF16Char* buffer, std::uint32_t* length) {
            return enumeration->GetEntryAt(index, &value, buffer, length);
        });
        offered.values.push_back(value);
        offered.texts.push_back(std::move(text));
    }
    return offered;
}

}  // namespace

OfferedFormats ReadCodecOffers(Corvel::IVCodecInfo2& codec) {
    VPtr<Corvel::CVPropertyVault> vault;
    if (codec.GetPropertyVault(vault.Put()) != Corvel::kVResultOK || !vault) return {};
    return {ReadOffered(*vault, kOutputChannelsSettingId),
            ReadOffered(*vault, kSampleSizeSettingId), ReadOffered(*vault, kSampleRateSettingId)};
}

}  // namespace PcmHost
