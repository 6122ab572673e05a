// CPCMAudioCodecInfo: the codec as the host sees it. It owns the services it looked
// up, its input description, its property vault with the audio settings, the encode
// log target and the state of an encoding session.
#pragma once

#include <memory>
#include <vector>

#include "TargetFormats.h"
#include "codec/EncodeLog.h"
#include "corvel/IVCodecInfo.h"
#include "corvel/IVEncodeLog.h"
#include "corvel/IVHostContext.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "corvel/IVServices.h"
#include "corvel/ObjectModel.h"
#include "settings/SettingsContext.h"

namespace Corvel {

class CPCMAudioInputProperties;
class CVPropertyVault;
class CWriteStream;

// Capability bits of `flags`: bit n answers GetCodecProperty's key 1 << n.
inline constexpr std::uint32_t kCodecFlagFeature = 0x8000;      // CheckFeature succeeds
inline constexpr std::uint32_t kCodecFlagOutputPath = 0x40000;  // output paths available
inline constexpr std::uint32_t kCodecInitialFlags = 0xC4000;

class CPCMAudioCodecInfo
    : public VObject<CPCMAudioCodecInfo, IVCodecInfo2, IVCodecOutputProperties> {
public:
    // [any thread, no lock: QueryInterface takes none]
    static VResult HandOutAdvancedFacade(CPCMAudioCodecInfo& codec, void** out);
    static constexpr InterfaceEntry<CPCMAudioCodecInfo> kInterfaceTable[] = {
        {&iidOf<IVCodecInfo>(), &HandOutAs<CPCMAudioCodecInfo, IVCodecInfo, IVCodecInfo2>},
        Expose<CPCMAudioCodecInfo, IVCodecInfo2>(),
        {&iidOf<IVMPEGAdvancedAudioCodec>(), &HandOutAdvancedFacade},
        Expose<CPCMAudioCodecInfo, IVCodecOutputProperties>(),
        Expose<CPCMAudioCodecInfo, IVUnknown, IVCodecInfo2>(),
    };

    // [creating thread, takes stateLock]
    // in: either may be null. Only the iterator constructs codecs, on the heap.
    CPCMAudioCodecInfo(IVServicesManager* servicesManager, IVHostContext* hostContext);

    // [creating thread, no lock] Runs once, before the codec is handed out.
    VResult Initialize();

    // [any thread, no lock] Reports an unknown identifier to the error service.
    void OnInterfaceNotFound();

    // --- IVCodecInfo -----------------------------------------------------------------
    // [any thread, no lock]
    VResult GetFormatCount(std::uint32_t* count) override;
    // [any thread, no lock]
    VResult GetFormatName(std::uint32_t index, UTF16Char* buffer, std::uint32_t* length) override;
    // [any thread, no lock]
    VResult Reserved6(void* argument) override;
    // [any thread, no lock]
    VResult GetCodecName(UTF16Char* buffer, std::uint32_t* length) override;
    // [any thread, no lock]
    VResult GetLocalizedCodecName(UTF16Char* buffer, std::uint32_t* length) override;
    // [any thread, no lock]
    VResult GetFourCC(std::uint32_t* fourCC) override;
    // [any thread, takes stateLock]
    VResult CheckFeature() override;
    // [any thread, no lock]
    VResult GetInputCount(std::uint32_t first, std::uint32_t second, std::uint32_t* count) override;
    // [any thread, no lock]
    VResult GetInputProperties(std::uint32_t first, std::uint32_t second,
                               IVInputProperties** input) override;
    // [any thread, no lock]
    VResult GetPropertyVault(CVPropertyVault** vault) override;
    // [any thread, takes stateLock, then the settings lock]
    VResult StartEncoding() override;
    // [any thread, takes stateLock]
    VResult EndEncoding() override;
    // [any thread, takes stateLock]
    VResult EncodeSamples(std::int32_t first, std::int32_t second, const void* const* buffers,
                          const std::uint32_t* byteCount) override;
    // [any thread, takes stateLock]
    VResult Reserved17(void* argument) override;
    // [any thread, takes stateLock]
    VResult Reserved18(void* argument) override;
    // [any thread, takes stateLock]
    VResult Reserved19(void* argument) override;
    // [any thread, no lock]
    VResult Reserved20(void* argument) override;
    // [any thread, no lock]
    VResult Reserved21(void* argument) override;
    // [any thread, takes stateLock]
    VResult SetOutputPath(const UTF16Char* path) override;
    // [any thread, takes stateLock]
    VResult GetOutputPath(UTF16Char* buffer, std::uint32_t* length) override;
    // [any thread, no lock]
    VResult Reserved24(void* argument) override;
    // [any thread, no lock]
    VResult Reserved25(void* argument) override;
    // [any thread, takes stateLock, then the settings lock]
    VResult ApplySettingsSource(IVSettingsSource* source) override;
    // [any thread, no lock: the settings are atomic]
    VResult GetCodecProperty(std::uint32_t key, void* unused, void* value, std::uint32_t* size,
                             void* unused2, std::uint32_t* extra) override;

    // --- IVCodecInfo2 ----------------------------------------------------------------
    // [any thread, takes stateLock]
    VResult SetLogSink(IVEncodeLog* logSink) override;
    // [any thread, takes stateLock]
    VResult GetLogSink(IVEncodeLog** logSink) override;
    // [any thread, takes stateLock, then the settings lock]
    VResult ApplySettings(CVPropertyVault* source) override;

    // [the thread of the last Release, takes stateLock]
    // Teardown: unregisters the callbacks, drops every reference, closes an open
    // session's file without its header.
    ~CPCMAudioCodecInfo() override;

    // --- The class's own operations, which the advanced facade forwards to -----------
    // Declared before the output-properties overrides: an override of the second
    // interface also takes a slot in the main interface's table, after every virtual
    // declared before it, so the main table reads the interfaces' operations, the
    // destructor and these five, with the facet's two only behind them.
    // [any thread, no lock]
    virtual VResult GetAdvancedFlag(bool* flag);
    // [any thread, no lock]
    virtual VResult UnsupportedAdvanced1(void* argument);
    // [any thread, takes stateLock and leaves it at once]
    virtual VResult UnsupportedAdvanced2(void* argument);
    // [any thread, takes stateLock]
    virtual VResult SetOutputPathOverride(const UTF16Char* path);
    // [any thread, takes stateLock]
    virtual VResult GetOutputPathOverride(UTF16Char* buffer, std::uint32_t* length);

    // --- IVCodecOutputProperties -----------------------------------------------------
    // [any thread, no lock]
    VResult Reserved4(void* argument) override;
    // [any thread, no lock: the settings are atomic]
    VResult GetOutputFormat(VOutputFormatRecord* record) override;

private:
    // The helpers below that carry CORVEL_REQUIRES(stateLock) expect the caller to hold
    // the codec's lock, and the members that carry CORVEL_GUARDED_BY(stateLock) are used
    // only under it; the clang build checks both (-Wthread-safety).
    friend VResult BuildSettings(CPCMAudioCodecInfo& codec, CVPropertyVault* source);
    friend struct CodecTestAccess;  // white-box access for the unit tests

    // [any thread, no lock]
    void ReportCodecError(VResult code);
    // A line of the encode log, and a report to the error service that the log shows
    // too (ReportCodecError reports the code alone), with the codec's sink and services;
    // the argument type letters follow from the arguments (EncodeLog.h).
    template <typename... Arguments>
    void LogCodecLine(const char* key, std::uint32_t severity, const Arguments&... arguments)
        CORVEL_REQUIRES(stateLock) {
        LogLine(logSink.Get(), stringService, key, severity, arguments...);
    }
    template <typename... Arguments>
    VResult ReportCodecMessage(VResult code, const char* key, const Arguments&... arguments)
        CORVEL_REQUIRES(stateLock) {
        return ReportErrorLine(servicesManager.Get(), logSink.Get(), stringService, code, key,
                               arguments...);
    }
    void ReleaseSettingsContext() CORVEL_REQUIRES(stateLock);
    // [any thread, takes the settings lock]
    Admission AdmitIncoming(const IncomingAudio& incoming);
    VResult OpenSession(const UTF16String& path) CORVEL_REQUIRES(stateLock);
    VResult FinishRestartedSession() CORVEL_REQUIRES(stateLock);
    VResult FinishSessionLocked(bool writeHeader) CORVEL_REQUIRES(stateLock);
    void LogBufferLine(VResult result) CORVEL_REQUIRES(stateLock);

    VPtr<IVServicesManager> servicesManager;
    VPtr<IVHostContext> hostContext;
    IVStringService* stringService = nullptr;
    VPtr<IVErrorService> errorService;
    std::unique_ptr<UTF16Char[]> codecShortName;
    std::unique_ptr<UTF16Char[]> outputPath CORVEL_GUARDED_BY(stateLock);
    std::unique_ptr<UTF16Char[]> outputPathOverride CORVEL_GUARDED_BY(stateLock);
    // Allocated with the codec, before the settings that live in it.
    std::unique_ptr<SettingsStore> settingsStore = std::make_unique<SettingsStore>();
    SettingValue& targetFormat = settingsStore->targetFormat;
    SettingValue& sampleRate = settingsStore->sampleRate;
    SettingValue& sampleSize = settingsStore->sampleSize;
    SettingValue& channelCount = settingsStore->channelCount;
    std::uint32_t flags = 0;
    std::vector<std::uint32_t> callbackIds;
    VPtr<CPCMAudioInputProperties> inputProperties;
    VPtr<CVPropertyVault> propertyVault;
    std::unique_ptr<SettingsContext> settingsContext;
    std::unique_ptr<CWriteStream> writeStream CORVEL_GUARDED_BY(stateLock);
    // The open session's format, fixed when it starts: the settings callback may change
    // the settings meanwhile without the codec's lock, and the samples and the header
    // must go on describing the format the session was started with.
    AudioFormat sessionFormat CORVEL_GUARDED_BY(stateLock);
    UTF16String sessionPath CORVEL_GUARDED_BY(stateLock);  // the file of the open session
    VPtr<IVEncodeLog> logSink CORVEL_GUARDED_BY(stateLock);
    std::uint32_t bytesWritten CORVEL_GUARDED_BY(stateLock) = 0;
};

}  // namespace Corvel
