#include <algorithm>
#include <mutex>
#include <new>

#include "LocalizationKeys.h"
#include "Reporting.h"
#include "TargetFormats.h"
#include "advanced/CodecAdvanced.h"
#include "codec/CodecInfo.h"
#include "codec/EncodeLog.h"
#include "input/InputProperties.h"
#include "orxfoundation/StringUtils.h"
#include "orxfoundation/WriteStream.h"
#include "orxproperties/Properties.h"
#include "settings/SettingsBuild.h"

namespace Corvel {

namespace {

constexpr const char kVaultVersion[] = "1.2";

// Drops a held host reference through an ordinary call rather than VPtr::Reset, which
// is noexcept: an exception from the host's Release must reach teardown's handler
// instead of terminating the process.
template <class T>
void ReleaseHeld(VPtr<T>& held) {
    if (T* object = held.Detach()) object->Release();
}

// Codecs initialise on whatever threads the host creates them, while other codecs read
// the module-wide prefixes for their log lines without a lock. A prefix is therefore
// loaded aside and copied in, under a lock of its own, only when its text changes:
// with one string service, as in any real host, every codec after the first writes
// nothing, and no reader ever meets a half-written prefix.
std::mutex prefixUpdateLock;

void LoadLogPrefix(IVStringService* strings, const char* key,
                   UTF16Char (&prefix)[kLogPrefixCapacity]) {
    UTF16Char loaded[kLogPrefixCapacity] = {};
    // The string service's capacity excludes the terminator: passing the buffer's full
    // size would let a 256-character prefix overrun it by one.
    std::uint32_t length = kLogPrefixCapacity - 1;
    strings->LoadString(key, loaded, &length);
    const std::uint32_t used = StringUtils::VWLen(loaded) + 1;
    std::lock_guard hold(prefixUpdateLock);
    if (std::equal(loaded, loaded + used, prefix)) return;
    std::copy(loaded, loaded + used, prefix);
}

}  // namespace

CPCMAudioCodecInfo::CPCMAudioCodecInfo(IVServicesManager* servicesManager,
                                       IVHostContext* hostContext) {
    DepthLockHolder hold(&stateLock);
    this->servicesManager = VPtr<IVServicesManager>::Share(servicesManager);
    this->hostContext = VPtr<IVHostContext>::Share(hostContext);
    TakeFirstReference();
}

VResult CPCMAudioCodecInfo::Initialize() {
    if (!servicesManager) return kVResultNoServicesManager;

    void* strings = nullptr;
    servicesManager->AcquireService(kStringServiceName, 0, &strings);
    stringService = static_cast<IVStringService*>(strings);

    if (stringService) {
        LoadLogPrefix(stringService, Keys::kErrorPrefix, errorPrefix);
        LoadLogPrefix(stringService, Keys::kWarningPrefix, warningPrefix);
    }

    flags |= kCodecInitialFlags;

    if (stringService) {
        std::uint32_t length = 0;
        stringService->LoadString(Keys::kCodecShortName, nullptr, &length);
        codecShortName = std::make_unique<UTF16Char[]>(length + 1);
        stringService->LoadString(Keys::kCodecShortName, codecShortName.get(), &length);
    }

    void* errors = nullptr;
    servicesManager->AcquireService(kErrorServiceName, 0, &errors);
    errorService = VPtr<IVErrorService>::Adopt(static_cast<IVErrorService*>(errors));

    // A failed creation leaves this and every later member null; the check below turns
    // that into a result.
    try {
        inputProperties = MakeObject<CPCMAudioInputProperties>(servicesManager.Get());
        propertyVault = MakeObject<CVPropertyVault>(servicesManager.Get());
    } catch (...) {
    }

    // Each field is filled only once its reference is taken, so that after an exception
    // teardown drops exactly the references that the record holds.
    try {
        settingsContext = std::make_unique<SettingsContext>(SettingsContext{
            nullptr, nullptr, nullptr, &targetFormat, &sampleSize, &sampleRate, &channelCount});
        if (propertyVault) {
            propertyVault->AddRef();
            settingsContext->vault = propertyVault.Get();
        }
        if (stringService) {
            stringService->AddServiceRef();
            settingsContext->stringService = stringService;
        }
        if (servicesManager) {
            servicesManager->AddRef();
            settingsContext->servicesManager = servicesManager.Get();
        }
    } catch (...) {
    }

    if (inputProperties && propertyVault && settingsContext) {
        const UTF16String version = StringUtils::VAsciiToUTF16(kVaultVersion);
        propertyVault->SetVersion(version.c_str());
        targetFormat.store(TargetFormat::kInitial);
        return BuildSettings(*this, nullptr);
    }

    ReportCodecError(kVResultCreationFailed);
    return kVResultCreationFailed;
}

void CPCMAudioCodecInfo::OnInterfaceNotFound() { ReportCodecError(kVResultNoInterface); }

// Every query makes a new facade whose constructor reference is the caller's.
VResult CPCMAudioCodecInfo::HandOutAdvancedFacade(CPCMAudioCodecInfo& codec, void** out) {
    try {
        IVMPEGAdvancedAudioCodec* facade =
            new CPCMAudioCodecAdvanced(codec.servicesManager.Get(), &codec);
        *out = facade;
    } catch (...) {
        // Answered like the module's other creation paths; the caller gets no pointer
        // that it might release.
        *out = nullptr;
        return kVResultCreationFailed;
    }
    return kVResultOK;
}

void CPCMAudioCodecInfo::ReportCodecError(VResult code) {
    Report(errorService.Get(), code, kCodecObjectName);
}

CPCMAudioCodecInfo::~CPCMAudioCodecInfo() {
    DepthLockHolder hold(&stateLock);

    // The log sink's release is guarded with the steps after it: an exception from any
    // host object must not escape a destructor and end the host's process.
    try {
        ReleaseHeld(logSink);

        for (const std::uint32_t id : callbackIds) {
            if (hostContext) hostContext->UnregisterCallback(id);
        }

        if (settingsContext) {
            if (CVPropertyVault* vault = std::exchange(settingsContext->vault, nullptr)) {
                vault->Release();
            }
            if (IVStringService* strings =
                    std::exchange(settingsContext->stringService, nullptr)) {
                strings->DropServiceRef();
            }
            if (IVServicesManager* manager =
                    std::exchange(settingsContext->servicesManager, nullptr)) {
                manager->Release();
            }
            settingsContext.reset();
        }

        if (IVStringService* strings = std::exchange(stringService, nullptr)) {
            strings->DropServiceRef();
        }
        ReleaseHeld(errorService);
        ReleaseHeld(servicesManager);
        codecShortName.reset();
        ReleaseHeld(inputProperties);
        ReleaseHeld(propertyVault);
        ReleaseHeld(hostContext);
        outputPath.reset();
        outputPathOverride.reset();

        // An unfinished session keeps its reserved header space unfilled: the file is
        // closed as it stands.
        if (writeStream) {
            writeStream->Flush(1);
            writeStream.reset();
        }
    } catch (...) {
        // A host object that threw in the middle of teardown is in an unknown state:
        // the references not yet dropped are abandoned rather than released by the
        // member destructors, which could not catch a second exception. Memory that
        // the plug-in owns, an open stream included, is still freed by them: that
        // calls no host object, and closing the file beats leaking its descriptor.
        (void)logSink.Detach();
        (void)servicesManager.Detach();
        (void)hostContext.Detach();
        (void)errorService.Detach();
        (void)inputProperties.Detach();
        (void)propertyVault.Detach();
        stringService = nullptr;
    }
}

}  // namespace Corvel
