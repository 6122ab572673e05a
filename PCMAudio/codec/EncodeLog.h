// The encode log and error messages: localised lines with their severities, and
// error reports to the host's error service. Plain functions; no lock.
#pragma once

#include <cstdint>

#include "corvel/IVEncodeLog.h"
#include "corvel/IVServices.h"

namespace Corvel {

// Module-wide prefixes of error and warning lines, filled by codec initialisation.
inline constexpr std::uint32_t kLogPrefixCapacity = 256;
extern UTF16Char errorPrefix[kLogPrefixCapacity];
extern UTF16Char warningPrefix[kLogPrefixCapacity];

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
