#include "codec/EncodeLog.h"

#include <cstdarg>
#include <memory>

#include "LocalizationKeys.h"
#include "Reporting.h"
#include "orxfoundation/StringUtils.h"

namespace Corvel {

UTF16Char errorPrefix[kLogPrefixCapacity] = {};
UTF16Char warningPrefix[kLogPrefixCapacity] = {};

namespace {

// One pass of the foundation's placeholder replacement. VVarArgsReplace consumes the
// list it is given, so each pass works on its own copy and the caller's stays intact.
void ReplaceOnce(const UTF16Char* text, UTF16Char* output, std::uint32_t* length,
                 const char* argumentTypes, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    StringUtils::VVarArgsReplace(text, output, length, argumentTypes, copy);
    va_end(copy);
}

const UTF16Char* PrefixFor(std::uint32_t severity) {
    if (severity == kLogSeverityError) return errorPrefix;
    if (severity == kLogSeverityWarning) return warningPrefix;
    return nullptr;
}

void LogMessageList(IVEncodeLog* logSink, IVStringService* stringService, const char* key,
                    std::uint32_t severity, const char* argumentTypes, va_list arguments) {
    if (!logSink || !key || !stringService) return;
    if (!argumentTypes) {
        const UTF16String line = stringService->GetString(key);
        logSink->LogText(line.c_str(), severity, PrefixFor(severity));
        return;
    }
    // Measure, then fill: the only allocation is the line itself.
    std::uint32_t length = 0;
    ReplaceOnce(stringService->GetString(key).c_str(), nullptr, &length, argumentTypes,
                arguments);
    const auto line = std::make_unique<UTF16Char[]>(std::size_t{length} + 1);
    ReplaceOnce(stringService->GetString(key).c_str(), line.get(), &length, argumentTypes,
                arguments);
    logSink->LogText(line.get(), severity, PrefixFor(severity));
}

}  // namespace

void LogMessage(IVEncodeLog* logSink, IVStringService* stringService, const char* key,
                std::uint32_t severity, const char* argumentTypes, ...) {
    va_list arguments;
    va_start(arguments, argumentTypes);
    LogMessageList(logSink, stringService, key, severity, argumentTypes, arguments);
    va_end(arguments);
}

VResult ReportError(IVServicesManager* servicesManager, IVEncodeLog* logSink,
                    IVStringService* stringService, VResult code, const char* key,
                    const char* argumentTypes, ...) {
    if (!servicesManager || !stringService || !key) return code;

    std::uint32_t length = 0;
    stringService->LoadString(key, nullptr, &length);
    std::unique_ptr<UTF16Char[]> text;
    if (length != 0) {
        text = std::make_unique<UTF16Char[]>(std::size_t{length} + 1);
        stringService->LoadString(key, text.get(), &length);
    }

    std::unique_ptr<UTF16Char[]> replaced;
    if (argumentTypes && text) {
        va_list arguments;
        va_start(arguments, argumentTypes);
        std::uint32_t replacedLength = 0;
        ReplaceOnce(text.get(), nullptr, &replacedLength, argumentTypes, arguments);
        replaced = std::make_unique<UTF16Char[]>(std::size_t{replacedLength} + 1);
        ReplaceOnce(text.get(), replaced.get(), &replacedLength, argumentTypes, arguments);
        va_end(arguments);
    }
    // A key whose localised text is empty has no message: the error service gets none,
    // and the log still gets its error line, empty but for the prefix, so the failure
    // is not lost.
    const UTF16Char* message = replaced ? replaced.get() : text.get();

    void* service = nullptr;
    servicesManager->AcquireService(kErrorServiceName, 0, &service);
    if (service) {
        const UTF16String name = StringUtils::VAsciiToUTF16(kEncodeLogObjectName);
        static_cast<IVErrorService*>(service)->Report(code, kReportSeverity, name.c_str(),
                                                      message);
        servicesManager->ReleaseService(kErrorServiceName, 0, &service);
    }

    if (logSink) {
        static constexpr UTF16Char kEmptyText[] = {0};
        logSink->LogText(message ? message : kEmptyText, kLogSeverityError, errorPrefix);
    }
    return code;
}

void LogAudioProperties(IVEncodeLog* logSink, IVStringService* stringService,
                        std::uint32_t sampleSize, std::uint32_t sampleRate,
                        std::uint32_t channelCount) {
    if (!logSink || !stringService) return;

    std::uint32_t level = 0;
    logSink->GetIndent(&level);
    LogMessage(logSink, stringService, Keys::kLogAudioProperties, kLogSeverityProperties,
                   nullptr);
    logSink->SetIndent(level + 1);

    LogMessage(logSink, stringService, Keys::kLogSampleSize, kLogSeverityProperties, "u",
                   sampleSize);
    LogMessage(logSink, stringService, Keys::kLogSampleRate, kLogSeverityProperties, "u",
                   sampleRate);
    const UTF16String channelText = stringService->GetString(
        channelCount == 1 ? Keys::kLogChannelMono : Keys::kLogChannelStereo);
    LogMessage(logSink, stringService, Keys::kLogChannel, kLogSeverityProperties, "w",
                   channelText.c_str());
    // Kilobits in the decimal sense, as bitrates are quoted.
    const std::uint32_t bitrate = sampleSize * sampleRate * channelCount / 1000;
    LogMessage(logSink, stringService, Keys::kLogBitrate, kLogSeverityProperties, "u",
                   bitrate);

    logSink->SetIndent(level);
}

}  // namespace Corvel
