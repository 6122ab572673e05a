#include "encode/CodecOffers.h"

#include "core/HostText.h"
#include "corvel/IVInputProperties.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "encode/InputDeclaration.h"
#include "orxproperties/Properties.h"
#include "runtime/ReferenceHost.h"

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

OfferedFormats ReadCodecOffers(PluginSession& session) {
    const std::unique_lock<std::mutex> lists = session.LockOptionLists();
    VPtr<Corvel::CVPropertyVault> vault;
    if (session.Codec().GetPropertyVault(vault.Put()) != Corvel::kVResultOK || !vault) return {};
    return {ReadOffered(*vault, kOutputChannelsSettingId), ReadOffered(*vault, kSampleSizeSettingId),
            ReadOffered(*vault, kSampleRateSettingId)};
}

bool CodecAcceptsLayout(PluginSession& session, const TargetFormatEntry& format,
                        const PcmFormat& layout) {
    VPtr<Corvel::IVCodecInfo> probe;
    if (session.Iterator().CreateCodec(0, probe.Put()) != Corvel::kVResultOK || !probe) return false;
    // A new codec starts at its own default format; the host's format reaches it when
    // applied again, which the session's codec, already at that format, takes as is.
    if (!session.ApplyTargetFormat(format)) return false;
    VPtr<Corvel::IVInputProperties> input;
    if (probe->GetInputProperties(0, 0, input.Put()) != Corvel::kVResultOK || !input ||
        DeclareInput(*input, layout).result != Corvel::kVResultOK) {
        return false;
    }
    // The override keeps the name as given; SetOutputPath would make it "/dev/null.wav".
    VPtr<Corvel::IVMPEGAdvancedAudioCodec> advanced;
    if (probe->QueryInterface(Corvel::IVMPEGAdvancedAudioCodec::iid, advanced.PutVoid()) !=
            Corvel::kVResultOK ||
        !advanced ||
        advanced->SetOutputPathOverride(Corvel::Runtime::ToUTF16("/dev/null").c_str()) !=
            Corvel::kVResultOK) {
        return false;
    }
    if (probe->StartEncoding() != Corvel::kVResultOK) return false;
    probe->EndEncoding();
    return true;
}

}  // namespace PcmHost
