#include "encode/CodecOffers.h"

#include "corvel/IVInputProperties.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "encode/InputDeclaration.h"
#include "runtime/ReferenceHost.h"

namespace PcmHost {

using Corvel::VPtr;

OfferedFormats ReadCodecOffers(PluginSession& session) {
    const std::unique_lock<std::mutex> lists = session.LockOptionLists();
    return ReadCodecOffers(session.Codec());
}

bool CodecAcceptsLayout(PluginSession& session, const TargetFormatEntry& format,
                        const PcmFormat& layout) {
    VPtr<Corvel::IVCodecInfo> probe;
    if (session.Iterator().CreateCodec(0, probe.Put()) != Corvel::kVResultOK || !probe)
        return false;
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
