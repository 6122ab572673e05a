#include "codec/EncodeLog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <forward_list>
#include <memory>
#include <mutex>

#include "LocalizationKeys.h"
#include "Reporting.h"
#include "orxfoundation/StringUtils.h"

namespace Corvel {

namespace {

// One prefix: its texts are published, never rewritten, so that a reader holds a
// whole text whatever another thread publishes meanwhile. Every distinct text is kept
// for the life of the module; real hosts have one string service, so one text each.
class PublishedPrefix {
public:
    const UTF16Char* Current() const { return current.load(std::memory_order_acquire); }

    void Publish(const UTF16Char* text) {
        const UTF16Char* end = text;
        while (*end && end - text < kLogPrefixCapacity - 1) ++end;
        const UTF16String wanted(text, end);
        std::lock_guard hold(lock);
        if (wanted == Current()) return;
        const auto known = std::find(texts.begin(), texts.end(), wanted);
        const UTF16String& chosen = known != texts.end() ? *known : texts.emplace_front(wanted);
        current.store(chosen.c_str(), std::memory_order_release);
    }

private:
    static constexpr UTF16Char kEmpty[] = {0};
    std::atomic<const UTF16Char*> current{kEmpty};
    std::mutex lock;                       // guards texts and the publishing
    std::forward_list<UTF16String> texts;  // nodes never move, so c_str() stays valid
};

PublishedPrefix& PrefixSlot(LogPrefix which) {
    static PublishedPrefix error;
    static PublishedPrefix warning;
    return which == LogPrefix::Error ? error : warning;
}

// Lines up to this many units, with their terminator, need no allocation of their own.
constexpr std::uint32_t kShortLineCapacity = 256;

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
    if (severity == kLogSeverityError) return CurrentLogPrefix(LogPrefix::Error);
    if (severity == kLogSeverityWarning) return CurrentLogPrefix(LogPrefix::Warning);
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
    // Measure, then fill, each pass with the text as the host gives it then. The fill
    // writes no more than was measured, so a text that changed in between (a host
    // switching languages) gives a shortened line, never an overrun. A line of the
    // usual length is built on the stack, since the progress line comes with every
    // buffer.
    std::uint32_t length = 0;
    ReplaceOnce(stringService->GetString(key).c_str(), nullptr, &length, argumentTypes, arguments);
    UTF16Char shortLine[kShortLineCapacity];
    std::unique_ptr<UTF16Char[]> longLine;
    UTF16Char* line = shortLine;
    if (length >= kShortLineCapacity) {
        longLine = std::make_unique<UTF16Char[]>(std::size_t{length} + 1);
        line = longLine.get();
    }
    ReplaceOnce(stringService->GetString(key).c_str(), line, &length, argumentTypes, arguments);
    logSink->LogText(line, severity, PrefixFor(severity));
}

}  // namespace

const UTF16Char* CurrentLogPrefix(LogPrefix which) { return PrefixSlot(which).Current(); }

void PublishLogPrefix(LogPrefix which, const UTF16Char* text) {
    if (text) PrefixSlot(which).Publish(text);
}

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

    // Given back on every way out: a report or a conversion that throws must not keep
    // the host's service for good.
    struct Acquired {
        IVServicesManager* manager;
        void* service = nullptr;
        ~Acquired() {
            try {
                if (service) manager->ReleaseService(kErrorServiceName, 0, &service);
            } catch (...) {
                // A release that throws costs only its own reference.
            }
        }
    } acquired{servicesManager};
    servicesManager->AcquireService(kErrorServiceName, 0, &acquired.service);
    if (acquired.service) {
        const UTF16String name = StringUtils::VAsciiToUTF16(kEncodeLogObjectName);
        static_cast<IVErrorService*>(acquired.service)
            ->Report(code, kReportSeverity, name.c_str(), message);
    }

    if (logSink) {
        static constexpr UTF16Char kEmptyText[] = {0};
        logSink->LogText(message ? message : kEmptyText, kLogSeverityError,
                         CurrentLogPrefix(LogPrefix::Error));
    }
    return code;
}

void LogAudioProperties(IVEncodeLog* logSink, IVStringService* stringService,
                        std::uint32_t sampleSize, std::uint32_t sampleRate,
                        std::uint32_t channelCount) {
    if (!logSink || !stringService) return;

    std::uint32_t level = 0;
    logSink->GetIndent(&level);
    LogLine(logSink, stringService, Keys::kLogAudioProperties, kLogSeverityProperties);
    logSink->SetIndent(level + 1);

    LogLine(logSink, stringService, Keys::kLogSampleSize, kLogSeverityProperties, sampleSize);
    LogLine(logSink, stringService, Keys::kLogSampleRate, kLogSeverityProperties, sampleRate);
    const UTF16String channelText = stringService->GetString(
        channelCount == 1 ? Keys::kLogChannelMono : Keys::kLogChannelStereo);
    LogLine(logSink, stringService, Keys::kLogChannel, kLogSeverityProperties, channelText);
    // Kilobits in the decimal sense, as bitrates are quoted.
    const std::uint32_t bitrate = sampleSize * sampleRate * channelCount / 1000;
    LogLine(logSink, stringService, Keys::kLogBitrate, kLogSeverityProperties, bitrate);

    logSink->SetIndent(level);
}

}  // namespace Corvel
