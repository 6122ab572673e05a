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

// Runs one teardown step that calls the host; true when it returned. A host object that
// throws must not end the host's process, nor keep the later steps from running.
template <class Step>
bool Contained(Step step) {
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

// Loaded aside and published whole: other codecs' sinks may be reading the prefix in
// force at this moment.
void LoadLogPrefix(IVStringService* strings, const char* key, LogPrefix which) {
    UTF16Char loaded[kLogPrefixCapacity] = {};
    // The string service's capacity excludes the terminator: passing the buffer's full
    // size would let a 256-character prefix overrun it by one.
    std::uint32_t length = kLogPrefixCapacity - 1;
    strings->LoadString(key, loaded, &length);
    loaded[kLogPrefixCapacity - 1] = 0;
    PublishLogPrefix(which, loaded);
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
        LoadLogPrefix(stringService, Keys::kErrorPrefix, LogPrefix::Error);
        LoadLogPrefix(stringService, Keys::kWarningPrefix, LogPrefix::Warning);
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
        settingsContext = std::make_unique<SettingsContext>(
            SettingsContext{nullptr, nullptr, nullptr, &targetFormat, &sampleSize, &sampleRate,
                            &channelCount, &settingsStore->lock});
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
        targetFormat.store(kInitialTargetFormat);
        const VResult built = BuildSettings(*this, nullptr);
        // A build that stopped fails the creation, reported like a missing member.
        if (built == kVResultCreationFailed) ReportCodecError(built);
        return built;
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

// Each step that calls the host is contained on its own, so that a host object that
// throws costs only its own step.
CPCMAudioCodecInfo::~CPCMAudioCodecInfo() {
    DepthLockHolder hold(&stateLock);

    ReleaseContained(logSink);

    // Every registration goes before anything that its callback reaches is freed.
    bool callbacksGone = true;
    for (const std::uint32_t id : callbackIds) {
        if (!hostContext) break;
        bool unregistered = false;
        const bool returned =
            Contained([&] { unregistered = hostContext->UnregisterCallback(id) == kVResultOK; });
        if (!returned || !unregistered) callbacksGone = false;
    }
    if (callbacksGone) {
        ReleaseSettingsContext();
    } else {
        // A registration the host may still call: its context, the references that
        // the context holds and the settings it points at stay alive for good. A
        // small leak in a host that failed is better than a callback into freed memory.
        (void)settingsContext.release();
        (void)settingsStore.release();
    }

    if (IVStringService* strings = std::exchange(stringService, nullptr)) {
        Contained([&] { strings->DropServiceRef(); });
    }
    ReleaseContained(errorService);
    ReleaseContained(servicesManager);
    codecShortName.reset();
    ReleaseContained(inputProperties);
    ReleaseContained(propertyVault);
    ReleaseContained(hostContext);
    outputPath.reset();
    outputPathOverride.reset();

    // An unfinished session keeps its reserved header space unfilled: the file is
    // closed as it stands.
    if (CWriteStream* const stream = writeStream.get()) {
        Contained([stream] {
            stream->Flush(1);
            stream->Close();
        });
        writeStream.reset();
    }
}

void CPCMAudioCodecInfo::ReleaseSettingsContext() {
    if (!settingsContext) return;
    if (CVPropertyVault* vault = std::exchange(settingsContext->vault, nullptr)) {
        Contained([&] { vault->Release(); });
    }
    if (IVStringService* strings = std::exchange(settingsContext->stringService, nullptr)) {
        Contained([&] { strings->DropServiceRef(); });
    }
    if (IVServicesManager* manager = std::exchange(settingsContext->servicesManager, nullptr)) {
        Contained([&] { manager->Release(); });
    }
    settingsContext.reset();
}

}  // namespace Corvel
