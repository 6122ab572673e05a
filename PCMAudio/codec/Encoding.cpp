#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "LocalizationKeys.h"
#include "TargetFormats.h"
#include "codec/CodecInfo.h"
#include "codec/EncodeLog.h"
#include "codec/WaveHeader.h"
#include "input/InputProperties.h"
#include "orxfoundation/FilePort.h"
#include "orxfoundation/StringUtils.h"
#include "orxfoundation/TimeUtils.h"
#include "orxfoundation/WriteStream.h"

namespace Corvel {

namespace {

constexpr std::uint32_t kStreamBufferSize = 4096;

UTF16String FormatName(IVStringService* stringService, const char* nameKey) {
    return stringService ? stringService->GetString(nameKey) : UTF16String();
}

// The session log's opening lines: the format, the codec and the audio properties in
// force, shown for a refused channel count too.
void LogSessionOpening(IVEncodeLog* logSink, IVStringService* stringService,
                       std::uint32_t sampleSize, std::uint32_t sampleRate,
                       std::uint32_t channelCount) {
    if (!logSink) return;
    const UTF16String pcm =
        stringService ? stringService->GetString(Keys::kLogAudioFormatPCM) : UTF16String();
    LogLine(logSink, stringService, Keys::kLogAudioFormat, kLogSeverityEvent, pcm);
    LogLine(logSink, stringService, Keys::kLogAudioCodec, kLogSeverityEvent);
    LogAudioProperties(logSink, stringService, sampleSize, sampleRate, channelCount);
}

void LogEncoderStarted(IVEncodeLog* logSink, IVStringService* stringService) {
    LogLine(logSink, stringService, Keys::kLogEncoderCreated, kLogSeverityEvent);
    if (!logSink) return;
    const UTF16String time = TimeUtils::GetSystemTimeAsString();
    LogLine(logSink, stringService, Keys::kLogEncodingStartsAt, kLogSeverityEvent, time);
}

void LogEndTime(IVEncodeLog* logSink, IVStringService* stringService) {
    if (!logSink) return;
    const UTF16String time = TimeUtils::GetSystemTimeAsString();
    LogLine(logSink, stringService, Keys::kLogEncodingEndsAt, kLogSeverityEvent, time);
}

// Whether two paths name one file: a session restarted onto its own file must finish
// the earlier session before the new one truncates it.
bool SameFile(const UTF16String& first, const UTF16String& second) {
    std::string firstPath;
    std::string secondPath;
    if (StringUtils::UTF16ToUTF8(first.c_str(), &firstPath) != kVResultOK ||
        StringUtils::UTF16ToUTF8(second.c_str(), &secondPath) != kVResultOK) {
        return false;
    }
    std::error_code ignored;
    return std::filesystem::equivalent(firstPath, secondPath, ignored);
}

}  // namespace

// Decides on the incoming audio against the target format and adopts what passes,
// under the settings lock, so that a settings callback on another thread neither reads
// a half-adopted set nor writes its older copies over an adoption. Calls no host object.
Admission CPCMAudioCodecInfo::AdmitIncoming(const IncomingAudio& incoming) {
    std::lock_guard hold(settingsStore->lock);
    const AudioFormat current{channelCount.load(), sampleRate.load(), sampleSize.load()};
    const Admission admission = Admit(TargetFormatRowFor(targetFormat.load()), current, incoming);
    const AudioFormat& adopted = admission.format;
    if (adopted.sampleRate != current.sampleRate) sampleRate.store(adopted.sampleRate);
    if (adopted.sampleSize != current.sampleSize) sampleSize.store(adopted.sampleSize);
    if (adopted.channelCount != current.channelCount) channelCount.store(adopted.channelCount);
    return admission;
}

VResult CPCMAudioCodecInfo::StartEncoding() {
    DepthLockHolder hold(&stateLock);

    // Nothing below touches an open session until the new one is sure to be allowed: a
    // refused restart leaves the earlier session as it was, still taking buffers.
    const bool haveOverride = outputPathOverride != nullptr;
    const bool havePath = outputPath != nullptr;
    if ((!haveOverride && !havePath) ||
        (!(flags & kCodecFlagOutputPath) && !(haveOverride && havePath))) {
        return ReportCodecMessage(kVResultNotSupported, Keys::kErrorFileNotSpecified);
    }
    const UTF16String workingPath(haveOverride ? outputPathOverride.get() : outputPath.get());

    const auto failSession = [this](VResult result) CORVEL_REQUIRES(stateLock) {
        LogCodecLine(Keys::kLogEncoderCreationFailed, kLogSeverityEvent);
        // The count belongs to an open session, which a failed restart leaves alone.
        if (!writeStream) bytesWritten = 0;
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

    const IncomingAudio incoming{static_cast<std::uint32_t>(rateValue),
                                 static_cast<std::uint32_t>(sizeValue),
                                 channelType == kChannelTypeMono ? 1u : 2u};
    const Admission admission = AdmitIncoming(incoming);
    const AudioFormat& adopted = admission.format;

    if (admission.refusal != Refusal::None) {
        const UTF16String name = FormatName(stringService, admission.formatNameKey);
        const auto refuse = [&](const char* key, std::uint32_t value) CORVEL_REQUIRES(stateLock) {
            return ReportCodecMessage(kVResultFormatNotAllowed, key, value, name);
        };
        switch (admission.refusal) {
        case Refusal::SampleRate: return refuse(Keys::kErrorInvalidSampleRate, incoming.rate);
        case Refusal::SampleSize: return refuse(Keys::kErrorInvalidSampleSize, incoming.size);
        case Refusal::Channels:
            // Unlike rate and size, a refused channel count still shows the session log,
            // so the host sees which settings were in force.
            result = refuse(Keys::kErrorInvalidChannel, incoming.channels);
            break;
        case Refusal::None: break;
        }
    }

    LogSessionOpening(logSink.Get(), stringService, adopted.sampleSize, adopted.sampleRate,
                      adopted.channelCount);
    if (result != kVResultOK) return failSession(result);

    result = OpenSession(workingPath);
    if (result != kVResultOK) return failSession(result);

    sessionFormat = adopted;
    writeStream->PutZeroPadding(kWaveHeaderSize);
    LogEncoderStarted(logSink.Get(), stringService);
    bytesWritten = 0;
    return kVResultOK;
}

// Opens the file and its stream into writeStream. An open session is finished only
// once the new file is open, and a failure to finish it is the result; a new path that
// names the open session's own file finishes that session first, since opening
// truncates the file.
VResult CPCMAudioCodecInfo::OpenSession(const UTF16String& path) {
    UTF16String newSessionPath;
    std::unique_ptr<CFilePort> port;
    try {
        newSessionPath = path;
        if (writeStream && SameFile(sessionPath, path)) {
            const VResult finished = FinishRestartedSession();
            if (finished != kVResultOK) return finished;
        }
        port = std::make_unique<CFilePort>(kFilePortAccessWrite, 0);
        if (port->Open(path.c_str()) != kVResultOK) {
            ReportCodecMessage(kVResultCannotCreateFile, Keys::kErrorCannotCreateFile, path);
            return kVResultCannotCreateFile;
        }
    } catch (...) {
        return kVResultFileSetupFailed;
    }

    // The new file stays empty, closed with its port, when the earlier one fails.
    if (writeStream) {
        const VResult finished = FinishRestartedSession();
        if (finished != kVResultOK) return finished;
    }

    try {
        writeStream = std::make_unique<CWriteStream>(port.get(), kCorvByteOrderLittleEndian,
                                                     kStreamBufferSize, 0, true);
        port.release();  // the stream owns it now and closes it with itself
    } catch (...) {
        writeStream.reset();
        return kVResultFileSetupFailed;
    }
    sessionPath.swap(newSessionPath);
    return kVResultOK;
}

// The host started again without ending first: the earlier file is completed as
// EndEncoding would complete it.
VResult CPCMAudioCodecInfo::FinishRestartedSession() {
    const VResult finished = FinishSessionLocked(true);
    LogEndTime(logSink.Get(), stringService);
    return finished;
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
        // Whole samples only, each in its container of whole bytes (20 bits travel as 3
        // bytes); trailing bytes that do not fill an element are dropped.
        const std::uint32_t elementSize = SampleContainerBytes(sessionFormat.sampleSize);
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

    // The result must tell the host what became of its bytes: a host that retried after
    // a failing log line would write the buffer twice. The line is lost instead.
    try {
        LogBufferLine(result);
    } catch (...) {
    }
    return result;
}

void CPCMAudioCodecInfo::LogBufferLine(VResult result) {
    if (!logSink) return;
    if (result == kVResultOK) {
        const UTF16String time = TimeUtils::GetSystemTimeAsString();
        LogCodecLine(Keys::kLogBytesWritten, kLogSeverityProgress, time, bytesWritten);
    } else {
        LogCodecLine(Keys::kLogEncodingError, kLogSeverityProgress, bytesWritten);
    }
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
            status = WriteWaveHeader(
                *writeStream,
                ComputeWaveHeader(sessionFormat.channelCount, sessionFormat.sampleRate,
                                  sessionFormat.sampleSize, position));
        }
    }
    // The explicit close reports what the stream's destructor could not: a file system
    // that refuses the data only at close(2), as NFS and quotas can.
    const VResult closed = writeStream->Close();
    if (status == kVResultOK) status = closed;
    writeStream.reset();

    if (status == kVResultOK) return kVResultOK;
    if (writeHeader) {
        return ReportCodecMessage(kVResultCannotCreateFile, Keys::kLogEncodingError, bytesWritten);
    }
    return kVResultCannotCreateFile;
}

}  // namespace Corvel
