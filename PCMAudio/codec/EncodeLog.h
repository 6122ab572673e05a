// The encode log and error messages: localised lines with their severities, and
// error reports to the host's error service. Plain functions; no lock.
#pragma once

#include <cstdint>

#include "corvel/IVEncodeLog.h"
#include "corvel/IVServices.h"

namespace Corvel {

// Module-wide prefixes of error and warning lines, loaded by codec initialisation, at
// most kLogPrefixCapacity characters with the terminator.
inline constexpr std::uint32_t kLogPrefixCapacity = 256;
enum class LogPrefix { Error, Warning };

// Any thread. The prefix now in force, empty before the first is published. A text
// once handed out is never changed or freed: a sink may still be reading it while
// another codec publishes a different one.
const UTF16Char* CurrentLogPrefix(LogPrefix which);
// Any thread. Makes text (cut to the capacity) the prefix; publishing the text already
// in force allocates nothing.
void PublishLogPrefix(LogPrefix which, const UTF16Char* text);

// One localised line to the sink. argumentTypes (letters u and w, one per variable
// argument) may be null for a line without placeholders.
void LogMessage(IVEncodeLog* logSink, IVStringService* stringService, const char* key,
                std::uint32_t severity, const char* argumentTypes, ...);

// Reports code with the localised message to the error service and logs it with
// severity 16. Returns code.
VResult ReportError(IVServicesManager* servicesManager, IVEncodeLog* logSink,
                    IVStringService* stringService, VResult code, const char* key,
                    const char* argumentTypes, ...);

// The "Audio Properties:" block, its four value lines one level deeper.
void LogAudioProperties(IVEncodeLog* logSink, IVStringService* stringService,
                        std::uint32_t sampleSize, std::uint32_t sampleRate,
                        std::uint32_t channelCount);

}  // namespace Corvel
