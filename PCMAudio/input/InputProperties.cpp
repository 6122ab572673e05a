#include "input/InputProperties.h"

#include <cstring>

#include "Reporting.h"

namespace Corvel {

namespace {

constexpr const char kInvalidChannelType[] =
    "Input channel is invalid, it should either mono or stereo";
constexpr const char kInvalidChannelCount[] =
    "Input channel is invalid, it should be either 1 or 2";
constexpr const char kInvalidEncodingType[] =
    "Input audio encoding type is invalid, it should be enumVAudioTypePCM";
constexpr const char kInvalidInputType[] =
    "Input audio type is invalid, it should be either audioInputInterleaved or "
    "audioInputIndependentChannels";

constexpr std::int32_t kInitialBitsPerSample = 2;
constexpr std::int32_t kInitialSamplesPerSecond = 32000;
constexpr std::uint32_t kInitialExtraInfoLead = 3;
constexpr std::uint32_t kInitialExtraWord = 0x40000000;

}  // namespace

// A constructor that throws runs no destructor, but its members' destructors do: every
// reference taken before a host call throws is held by a member and given back.
CPCMAudioInputProperties::CPCMAudioInputProperties(IVServicesManager* servicesManager) {
    DepthLockHolder hold(&stateLock);
    this->servicesManager = VPtr<IVServicesManager>::Share(servicesManager);
    if (this->servicesManager) {
        void* service = nullptr;
        this->servicesManager->AcquireService(kErrorServiceName, 0, &service);
        errorService = VPtr<IVErrorService>::Adopt(static_cast<IVErrorService*>(service));
    }
    channelType.store(kChannelTypeStereo);
    bitsPerSample.store(kInitialBitsPerSample);
    samplesPerSecond.store(kInitialSamplesPerSecond);
    encodingType.store(enumVAudioTypePCM);
    inputType.store(audioInputInterleaved);
    // The start record: the 32-bit value 3 at offset 0, the other 20 bytes zero.
    std::memset(extraInfo, 0, sizeof extraInfo);
    std::memcpy(extraInfo, &kInitialExtraInfoLead, sizeof kInitialExtraInfoLead);
    extraWord.store(kInitialExtraWord);
    // The host may read these before it sets them; a defined 0 is safer than whatever
    // the allocation held.
    numChannels.store(0);
    extraValue.store(0);
    TakeFirstReference();
}

CPCMAudioInputProperties::~CPCMAudioInputProperties() {
    DepthLockHolder hold(&stateLock);
    ReleaseContained(errorService);
    ReleaseContained(servicesManager);
}

void CPCMAudioInputProperties::OnInterfaceNotFound() {
    Report(errorService.Get(), kVResultNoInterface, kInputObjectName);
}

namespace {

template <class T, class Value>
VResult ReadInto(IVErrorService* errorService, T* out, const Value& value) {
    if (!out) {
        Report(errorService, kVResultNullPointer, kInputObjectName);
        return kVResultNullPointer;
    }
    *out = value;
    return kVResultOK;
}

VResult Unsupported(IVErrorService* errorService) {
    Report(errorService, kVResultNotSupported, kInputObjectName);
    return kVResultNotSupported;
}

}  // namespace

VResult CPCMAudioInputProperties::GetReservedValue(std::int32_t* out) {
    return ReadInto(errorService.Get(), out, 0);
}

VResult CPCMAudioInputProperties::Reserved5(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved6(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved7(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved8(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved9(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved10(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved11(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved12(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved13(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved14(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved15(void*) { return Unsupported(errorService.Get()); }
VResult CPCMAudioInputProperties::Reserved16(void*) { return Unsupported(errorService.Get()); }

VResult CPCMAudioInputProperties::SetChannelType(std::int32_t value) {
    DepthLockHolder hold(&stateLock);
    if (value != kChannelTypeStereo && value != kChannelTypeMono) {
        Report(errorService.Get(), kVResultBadValue, kInputObjectName, kInvalidChannelType);
        return kVResultBadValue;
    }
    channelType.store(value);
    return kVResultOK;
}

VResult CPCMAudioInputProperties::GetChannelType(std::int32_t* out) {
    return ReadInto(errorService.Get(), out, channelType.load());
}

VResult CPCMAudioInputProperties::SetChannelCount(std::uint32_t value) {
    if (value != 1 && value != 2) {
        Report(errorService.Get(), kVResultBadValue, kInputObjectName, kInvalidChannelCount);
        return kVResultBadValue;
    }
    numChannels.store(value);
    return kVResultOK;
}

VResult CPCMAudioInputProperties::GetChannelCount(std::uint32_t* out) {
    return ReadInto(errorService.Get(), out, numChannels.load());
}

VResult CPCMAudioInputProperties::SetBitsPerSample(std::int32_t value) {
    DepthLockHolder hold(&stateLock);
    bitsPerSample.store(value);
    return kVResultOK;
}

VResult CPCMAudioInputProperties::GetBitsPerSample(std::int32_t* out) {
    return ReadInto(errorService.Get(), out, bitsPerSample.load());
}

VResult CPCMAudioInputProperties::SetSamplesPerSecond(std::int32_t value) {
    DepthLockHolder hold(&stateLock);
    samplesPerSecond.store(value);
    return kVResultOK;
}

VResult CPCMAudioInputProperties::GetSamplesPerSecond(std::int32_t* out) {
    return ReadInto(errorService.Get(), out, samplesPerSecond.load());
}

VResult CPCMAudioInputProperties::SetEncodingType(std::int32_t value) {
    DepthLockHolder hold(&stateLock);
    if (value != enumVAudioTypePCM) {
        Report(errorService.Get(), kVResultBadValue, kInputObjectName, kInvalidEncodingType);
        return kVResultBadValue;
    }
    encodingType.store(value);
    return kVResultOK;
}

VResult CPCMAudioInputProperties::GetEncodingType(std::int32_t* out) {
    return ReadInto(errorService.Get(), out, encodingType.load());
}

VResult CPCMAudioInputProperties::SetInputType(std::int32_t value) {
    DepthLockHolder hold(&stateLock);
    if (value != audioInputInterleaved && value != audioInputIndependentChannels) {
        Report(errorService.Get(), kVResultBadValue, kInputObjectName, kInvalidInputType);
        return kVResultBadValue;
    }
    inputType.store(value);
    return kVResultOK;
}

VResult CPCMAudioInputProperties::GetInputType(std::int32_t* out) {
    return ReadInto(errorService.Get(), out, inputType.load());
}

// A null record has nothing to copy; it is refused like a getter's null pointer
// rather than dereferenced.
VResult CPCMAudioInputProperties::SetExtraInfo(const VAudioExtraInfo* info) {
    if (!info) {
        Report(errorService.Get(), kVResultNullPointer, kInputObjectName);
        return kVResultNullPointer;
    }
    // The host's record may sit at any address: it is copied as bytes, never read as
    // 64-bit words.
    DepthLockHolder hold(&stateLock);
    std::memcpy(extraInfo, info, sizeof extraInfo);
    return kVResultOK;
}

// Unlike the other getters this one locks: only the lock keeps a reader from seeing
// parts of two different records.
VResult CPCMAudioInputProperties::GetExtraInfo(VAudioExtraInfo* out) {
    if (!out) {
        Report(errorService.Get(), kVResultNullPointer, kInputObjectName);
        return kVResultNullPointer;
    }
    DepthLockHolder hold(&stateLock);
    std::memcpy(out, extraInfo, sizeof extraInfo);
    return kVResultOK;
}

VResult CPCMAudioInputProperties::SetExtraWord(std::uint32_t word) {
    DepthLockHolder hold(&stateLock);
    extraWord.store(word);
    return kVResultOK;
}

VResult CPCMAudioInputProperties::GetExtraWord(std::uint32_t* out) {
    return ReadInto(errorService.Get(), out, extraWord.load());
}

VResult CPCMAudioInputProperties::GetExtraValue(std::int32_t* out) {
    return ReadInto(errorService.Get(), out, extraValue.load());
}

VResult CPCMAudioInputProperties::SetExtraValue(std::int32_t value) {
    extraValue.store(value);
    return kVResultOK;
}

}  // namespace Corvel
