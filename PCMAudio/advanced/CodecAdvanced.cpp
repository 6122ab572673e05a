#include "advanced/CodecAdvanced.h"

#include "codec/CodecInfo.h"

namespace Corvel {

CPCMAudioCodecAdvanced::CPCMAudioCodecAdvanced(IVServicesManager* servicesManager,
                                               CPCMAudioCodecInfo* codec) {
    DepthLockHolder hold(&stateLock);
    this->servicesManager = VPtr<IVServicesManager>::Share(servicesManager);
    this->codec = VPtr<CPCMAudioCodecInfo>::Share(codec);
    TakeFirstReference();
}

// Releasing the codec may run its whole teardown here, inside the facade's lock; the
// codec never calls back into a facade, so the order facade-then-codec holds.
CPCMAudioCodecAdvanced::~CPCMAudioCodecAdvanced() {
    DepthLockHolder hold(&stateLock);
    ReleaseContained(codec);
    ReleaseContained(servicesManager);
}

VResult CPCMAudioCodecAdvanced::SetOutputPathOverride(const UTF16Char* path) {
    DepthLockHolder hold(&stateLock);
    if (!codec) return kVResultNoCodec;
    return codec->SetOutputPathOverride(path);
}

VResult CPCMAudioCodecAdvanced::GetOutputPathOverride(UTF16Char* buffer, std::uint32_t* length) {
    if (!codec) return kVResultNoCodec;
    return codec->GetOutputPathOverride(buffer, length);
}

VResult CPCMAudioCodecAdvanced::GetAdvancedFlag(bool* flag) {
    if (!codec) return kVResultNoCodec;
    return codec->GetAdvancedFlag(flag);
}

VResult CPCMAudioCodecAdvanced::Reserved7(void* argument) {
    if (!codec) return kVResultNoCodec;
    return codec->UnsupportedAdvanced1(argument);
}

VResult CPCMAudioCodecAdvanced::Reserved8(void* argument) {
    if (!codec) return kVResultNoCodec;
    return codec->UnsupportedAdvanced2(argument);
}

}  // namespace Corvel
