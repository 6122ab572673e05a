#include <algorithm>
#include <memory>
#include <span>

#include "LocalizationKeys.h"
#include "TargetFormats.h"
#include "codec/CodecInfo.h"
#include "codec/EncodeLog.h"
#include "codec/WaveHeader.h"
#include "input/InputProperties.h"
#include "orxfoundation/FilePort.h"
#include "orxfoundation/TimeUtils.h"
#include "orxfoundation/WriteStream.h"

namespace Corvel {

namespace {

constexpr std::uint32_t kStreamBufferSize = 4096;

// Below one byte per sample the element size of a write would be 0: no whole sample
// could ever be written, so such a session is refused for every format.
constexpr std::uint32_t kMinimumSampleSize = 8;

// The values a format accepts; an empty list accepts any value.
using Accepted = std::span<const std::uint32_t>;

bool Accepts(Accepted accepted, std::uint32_t value) {
    return accepted.empty() || std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

enum class ChannelRule { Never, WhenIncomingSizeIs16, Always };

// What a target format accepts of an incoming value that differs from the setting.
struct FormatRules {
    std::uint32_t targetFormat;
    const char* nameKey;
    Accepted rates;
    Accepted sizes;
    ChannelRule channels;
};

constexpr Accepted kAnyValue{};
constexpr std::uint32_t kRatesMPEG[] = {32000, 44100, 48000};
constexpr std::uint32_t kRate44100[] = {44100};
constexpr std::uint32_t kRate48000[] = {48000};
constexpr std::uint32_t kSize16[] = {16};

constexpr FormatRules kFormatRules[] = {
    {TargetFormat::kMPEG1, Keys::kFormatMPEG1, kRatesMPEG, kSize16, ChannelRule::Never},
    {TargetFormat::kVCD, Keys::kFormatVCD, kRate44100, kSize16, ChannelRule::Never},
    {TargetFormat::kMPEG2, Keys::kFormatMPEG2, kRatesMPEG, kSize16, ChannelRule::Never},
    {TargetFormat::kSVCD, Keys::kFormatSVCD, kRate44100, kSize16, ChannelRule::Never},
    {TargetFormat::kDVD, Keys::kFormatDVD, kRate48000, kSize16, ChannelRule::WhenIncomingSizeIs16},
    {TargetFormat::kH264BluRay, Keys::kFormatH264BluRay, kRate48000, kSize16,
     ChannelRule::WhenIncomingSizeIs16},
    {TargetFormat::kH264BluRayAlternate, Keys::kFormatH264BluRay, kRate48000, kSize16,
     ChannelRule::WhenIncomingSizeIs16},
    {TargetFormat::kMPEG2BluRay, Keys::kFormatMPEG2BluRay, kRate48000, kSize16,
     ChannelRule::WhenIncomingSizeIs16},
    {TargetFormat::kMPEG2BluRayAlternate, Keys::kFormatMPEG2BluRay, kRate48000, kSize16,
     ChannelRule::WhenIncomingSizeIs16},
};

// Formats outside the table have no rules and are named as MPEG2 in messages.
constexpr FormatRules kUnruledFormat{0, Keys::kFormatMPEG2, kAnyValue, kAnyValue,
                                     ChannelRule::Always};

const FormatRules& RulesFor(std::uint32_t targetFormat) {
    for (const FormatRules& rules : kFormatRules) {
        if (rules.targetFormat == targetFormat) return rules;
    }
    return kUnruledFormat;
}

bool AcceptsChannelChange(ChannelRule rule, std::uint32_t incomingSampleSize) {
    switch (rule) {
    case ChannelRule::Never: return false;
    case ChannelRule::WhenIncomingSizeIs16: return incomingSampleSize == 16;
    case ChannelRule::Always: return true;
    }
    return false;
}

UTF16String FormatName(IVStringService* stringService, const FormatRules& rules) {
    return stringService ? stringService->GetString(rules.nameKey) : UTF16String();
}

void LogEndTime(IVEncodeLog* logSink, IVStringService* stringService) {
    if (!logSink) return;
    const UTF16String time = TimeUtils::GetSystemTimeAsString();
    LogMessage(logSink, stringService, Keys::kLogEncodingEndsAt, kLogSeverityEvent, "w",
               time.c_str());
}

}  // namespace

VResult CPCMAudioCodecInfo::StartEncoding() {
    DepthLockHolder hold(&stateLock);

    // A host that starts again without ending first still gets a complete earlier file,
    // and its header is written before this session adopts new settings into the members.
    if (writeStream) {
        FinishSessionLocked(true);
        LogEndTime(logSink.Get(), stringService);
    }

    const bool haveOverride = outputPathOverride != nullptr;
    const bool havePath = outputPath != nullptr;
    if ((!haveOverride && !havePath) ||
        (!(flags & kCodecFlagOutputPath) && !(haveOverride && havePath))) {
        return ReportError(servicesManager.Get(), logSink.Get(), stringService,
                           kVResultNotSupported, Keys::kErrorFileNotSpecified, nullptr);
    }
    const UTF16String workingPath(haveOverride ? outputPathOverride.get() : outputPath.get());

    const auto failSession = [this](VResult result) {
        LogMessage(logSink.Get(), stringService, Keys::kLogEncoderCreationFailed,
                   kLogSeverityEvent, nullptr);
        bytesWritten = 0;
        return result;
    };

    if (!inputProperties) return failSession(kVResultNullPointer);
    std::int32_t rateValue = 0;
    VResult result = inputProperties->GetSamplesPerSecond(&rateValue);
    if (result != kVResultOK) return failSession(result);
    std::int32_t channelType = 0;
    inputProperties->GetChannelType(&channelType);
    std::int32_t sizeValue = 0;
    result = inputProperties->GetBitsPerSample(&sizeValue);
    if (result != kVResultOK) return failSession(result);

    const auto incomingRate = static_cast<std::uint32_t>(rateValue);
    const auto incomingSize = static_cast<std::uint32_t>(sizeValue);
    const std::uint32_t incomingChannels = channelType == kChannelTypeMono ? 1 : 2;
    const FormatRules& rules = RulesFor(targetFormat.load());

    // The settings are read once: the settings callback may store new ones at any time
    // without the codec's lock, and the session must be the format that was checked.
    SessionFormat adopted{channelCount.load(), sampleRate.load(), sampleSize.load()};

    if (incomingRate != adopted.sampleRate) {
        if (!Accepts(rules.rates, incomingRate)) {
            const UTF16String name = FormatName(stringService, rules);
            return ReportError(servicesManager.Get(), logSink.Get(), stringService,
                               kVResultFormatNotAllowed, Keys::kErrorInvalidSampleRate, "uw",
                               incomingRate, name.c_str());
        }
        adopted.sampleRate = incomingRate;
        sampleRate.store(incomingRate);
    }

    if (incomingSize < kMinimumSampleSize ||
        (incomingSize != adopted.sampleSize && !Accepts(rules.sizes, incomingSize))) {
        const UTF16String name = FormatName(stringService, rules);
        return ReportError(servicesManager.Get(), logSink.Get(), stringService,
                           kVResultFormatNotAllowed, Keys::kErrorInvalidSampleSize, "uw",
                           incomingSize, name.c_str());
    }
    // Stored only when it differs, so that an equal value never overwrites what the
    // settings callback may have stored meanwhile.
    if (incomingSize != adopted.sampleSize) {
        adopted.sampleSize = incomingSize;
        sampleSize.store(incomingSize);
    }

    if (incomingChannels != adopted.channelCount) {
        if (AcceptsChannelChange(rules.channels, incomingSize)) {
            adopted.channelCount = incomingChannels;
            channelCount.store(incomingChannels);
        } else {
            // Unlike rate and size, a refused channel count still shows the session log,
            // so the host sees which settings were in force.
            const UTF16String name = FormatName(stringService, rules);
            result = ReportError(servicesManager.Get(), logSink.Get(), stringService,
                                 kVResultFormatNotAllowed, Keys::kErrorInvalidChannel, "uw",
                                 incomingChannels, name.c_str());
        }
    }

    if (logSink) {
        const UTF16String pcm =
            stringService ? stringService->GetString(Keys::kLogAudioFormatPCM) : UTF16String();
        LogMessage(logSink.Get(), stringService, Keys::kLogAudioFormat, kLogSeverityEvent, "w",
                   pcm.c_str());
        LogMessage(logSink.Get(), stringService, Keys::kLogAudioCodec, kLogSeverityEvent,
                   nullptr);
        LogAudioProperties(logSink.Get(), stringService, adopted.sampleSize, adopted.sampleRate,
                           adopted.channelCount);
    }
    if (result != kVResultOK) return failSession(result);

    VResult openResult = kVResultOK;
    try {
        auto port = std::make_unique<CFilePort>(kFilePortAccessWrite, 0);
        if (port->Open(workingPath.c_str()) != kVResultOK) {
            ReportError(servicesManager.Get(), logSink.Get(), stringService,
                        kVResultCannotCreateFile, Keys::kErrorCannotCreateFile, "w",
                        workingPath.c_str());
            openResult = kVResultCannotCreateFile;
        } else {
            writeStream = std::make_unique<CWriteStream>(port.get(), kCorvByteOrderLittleEndian,
                                                         kStreamBufferSize, 0, true);
            port.release();  // the stream owns it now and closes it with itself
        }
    } catch (...) {
        writeStream.reset();
        openResult = kVResultFileSetupFailed;
    }
    if (openResult != kVResultOK) return failSession(openResult);

    sessionFormat = adopted;
    writeStream->PutZeroPadding(kWaveHeaderSize);
    LogMessage(logSink.Get(), stringService, Keys::kLogEncoderCreated, kLogSeverityEvent,
               nullptr);
    if (logSink) {
        const UTF16String time = TimeUtils::GetSystemTimeAsString();
        LogMessage(logSink.Get(), stringService, Keys::kLogEncodingStartsAt, kLogSeverityEvent,
                   "w", time.c_str());
    }
    bytesWritten = 0;
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::EncodeSamples(std::int32_t first, std::int32_t second,
                                          const void* const* buffers,
                                          const std::uint32_t* byteCount) {
    DepthLockHolder hold(&stateLock);
    if (!buffers) {
        ReportCodecError(kVResultNullPointer);
        return kVResultNullPointer;
    }

    VResult result = kVResultOK;
    if (first != 0 || second != 0) {
        result = kVResultOutOfRange;
    } else if (writeStream) {
        if (!byteCount || !buffers[0]) {
            ReportCodecError(kVResultNullPointer);
            return kVResultNullPointer;
        }
        const std::uint32_t count = *byteCount;
        // Whole samples only: 20 bits travel as 2 bytes, and trailing bytes that do not
        // fill an element are dropped.
        const std::uint32_t elementSize = sessionFormat.sampleSize / 8;
        const std::uint32_t elements = count / elementSize;  // StartEncoding refused sizes below 8
        std::uint64_t position = 0;
        const bool positionKnown = writeStream->GetPos64(&position) == kVResultOK;
        // A buffer the header's 32-bit sizes could not describe is refused whole, so the
        // file stays a valid WAV of everything before it.
        if (positionKnown && position + std::uint64_t{elements} * elementSize > kWaveMaxPosition) {
            ReportCodecError(kVResultBadValue);
            result = kVResultBadValue;
        } else {
            result = WriteBufferToStream(buffers[0], elementSize, elements, writeStream.get());
            if (result == kVResultOK) result = writeStream->Status();
            bytesWritten += count;
        }
    }

    if (logSink) {
        if (result == kVResultOK) {
            const UTF16String time = TimeUtils::GetSystemTimeAsString();
            LogMessage(logSink.Get(), stringService, Keys::kLogBytesWritten,
                       kLogSeverityProgress, "wu", time.c_str(), bytesWritten);
        } else {
            LogMessage(logSink.Get(), stringService, Keys::kLogEncodingError,
                       kLogSeverityProgress, "u", bytesWritten);
        }
    }
    return result;
}

VResult CPCMAudioCodecInfo::EndEncoding() {
    DepthLockHolder hold(&stateLock);
    const VResult result = FinishSessionLocked(true);
    LogEndTime(logSink.Get(), stringService);
    return result;
}

// Ends the open session: the header (when asked), flush, and the stream's destruction,
// which closes the file. Every step's result is checked so that a full disk is never
// taken for a finished file; the session ends either way. A failure is reported when
// the header was asked for, the host's finishing of a session.
VResult CPCMAudioCodecInfo::FinishSessionLocked(bool writeHeader) {
    if (!writeStream) return kVResultOK;

    VResult status = kVResultOK;
    if (writeHeader) {
        std::uint32_t position = 0;
        status = writeStream->GetPos(&position);
        // Without a trustworthy position any header would describe the wrong amount
        // of data: the reserved bytes are then left as they are.
        if (status == kVResultOK) status = writeStream->SetPos(0);
        if (status == kVResultOK) {
            status = WriteWaveHeader(*writeStream,
                                     ComputeWaveHeader(sessionFormat.channelCount,
                                                       sessionFormat.sampleRate,
                                                       sessionFormat.sampleSize, position));
        }
    }
    const VResult flushed = writeStream->Flush(1);
    if (status == kVResultOK) status = flushed;
    if (status == kVResultOK) status = writeStream->Status();
    writeStream.reset();

    if (status == kVResultOK) return kVResultOK;
    if (writeHeader) {
        return ReportError(servicesManager.Get(), logSink.Get(), stringService,
                           kVResultCannotCreateFile, Keys::kLogEncodingError, "u", bytesWritten);
    }
    return kVResultCannotCreateFile;
}

}  // namespace Corvel
