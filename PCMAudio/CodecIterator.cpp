#include "CodecIterator.h"

#include "codec/CodecInfo.h"
#include "orxfoundation/StringUtils.h"

namespace Corvel {

namespace {
constexpr const char kCodecTypeName[] = "Audio";
// Characters of kCodecTypeName with its terminator.
constexpr std::uint32_t kCodecTypeNameLength = sizeof(kCodecTypeName);
}  // namespace

// A host AddRef that throws leaves the constructor with every reference taken so far
// held by a member, which gives it back as the exception passes.
CPCMAudioCodecIterator::CPCMAudioCodecIterator(IVServicesManager* servicesManager,
                                               IVHostContext* hostContext) {
    DepthLockHolder hold(&stateLock);
    this->servicesManager = VPtr<IVServicesManager>::Share(servicesManager);
    this->hostContext = VPtr<IVHostContext>::Share(hostContext);
    TakeFirstReference();
}

// Each release is contained on its own: a host whose services manager throws still
// gets its host context back.
CPCMAudioCodecIterator::~CPCMAudioCodecIterator() {
    DepthLockHolder hold(&stateLock);
    ReleaseContained(servicesManager);
    ReleaseContained(hostContext);
}

VResult CPCMAudioCodecIterator::GetCodecTypeCount(std::uint32_t* count) {
    if (!count) return kVResultNullPointer;
    *count = 1;
    return kVResultOK;
}

VResult CPCMAudioCodecIterator::GetCodecTypeName(std::uint32_t index, UTF16Char* buffer,
                                                 std::uint32_t* length) {
    if (!length) return kVResultNullPointer;
    if (index != 0) return kVResultOutOfRange;
    *length = kCodecTypeNameLength;
    if (!buffer) return kVResultOK;
    try {
        const UTF16String name = StringUtils::VAsciiToUTF16(kCodecTypeName);
        StringUtils::VWCopy(buffer, name.c_str(), 0);
    } catch (...) {
        return kVResultCreationFailed;
    }
    return kVResultOK;
}

VResult CPCMAudioCodecIterator::Reserved1(void*) { return kVResultOK; }

VResult CPCMAudioCodecIterator::Reserved2(void*) { return kVResultOK; }

VResult CPCMAudioCodecIterator::GetCodecCount(std::uint32_t* count) {
    if (!count) return kVResultNullPointer;
    *count = 1;
    return kVResultOK;
}

VResult CPCMAudioCodecIterator::CreateCodec(std::uint32_t index, IVCodecInfo** out) {
    if (!out) return kVResultNullPointer;
    if (index != 0) return kVResultOutOfRange;
    // The whole creation is guarded, initialisation included: an exception that
    // initialisation does not handle itself (an allocation of the localised name, a
    // throwing host call) releases the half-built codec through the smart pointer and
    // is answered like a failed construction instead of escaping into the host.
    try {
        VPtr<CPCMAudioCodecInfo> codec =
            MakeObject<CPCMAudioCodecInfo>(servicesManager.Get(), hostContext.Get());
        const VResult result = codec->Initialize();
        if (result != kVResultOK) return result;  // the smart pointer releases it
        *out = static_cast<IVCodecInfo2*>(codec.Detach());
    } catch (...) {
        return kVResultCreationFailed;
    }
    return kVResultOK;
}

}  // namespace Corvel
