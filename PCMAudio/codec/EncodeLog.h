// The encode log and error messages: localised lines with their severities, and
// error reports to the host's error service. Plain functions; no lock.
#pragma once

#include <cstdint>
#include <type_traits>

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

// The typed front of the two: the argument type letters follow from the arguments'
// types at compile time, so a letter can never disagree with its argument. An argument
// is a std::uint32_t (u) or UTF-16 text (w: a UTF16String or a pointer to a
// null-terminated text); anything else does not compile.
template <typename Argument>
consteval char LogArgumentType() {
    using Plain = std::remove_cvref_t<Argument>;
    if constexpr (std::is_same_v<Plain, std::uint32_t>) {
        return 'u';
    } else if constexpr (std::is_same_v<Plain, UTF16String> ||
                         std::is_same_v<std::decay_t<Plain>, const UTF16Char*> ||
                         std::is_same_v<std::decay_t<Plain>, UTF16Char*>) {
        return 'w';
    } else {
        static_assert(sizeof(Argument) == 0, "a log argument is a std::uint32_t or UTF-16 text");
    }
}

// The letters of the arguments, null-terminated; null for a line without arguments.
template <typename... Arguments>
inline constexpr char kLogArgumentTypes[] = {LogArgumentType<Arguments>()..., '\0'};

template <typename... Arguments>
constexpr const char* LogArgumentTypes() {
    if constexpr (sizeof...(Arguments) == 0) {
        return nullptr;
    } else {
        return kLogArgumentTypes<Arguments...>;
    }
}

// What crosses the variable argument list: the number itself, the text's first unit.
constexpr std::uint32_t LogArgument(std::uint32_t value) { return value; }
constexpr const UTF16Char* LogArgument(const UTF16Char* text) { return text; }
inline const UTF16Char* LogArgument(const UTF16String& text) { return text.c_str(); }

template <typename... Arguments>
void LogLine(IVEncodeLog* logSink, IVStringService* stringService, const char* key,
             std::uint32_t severity, const Arguments&... arguments) {
    LogMessage(logSink, stringService, key, severity, LogArgumentTypes<Arguments...>(),
               LogArgument(arguments)...);
}

template <typename... Arguments>
VResult ReportErrorLine(IVServicesManager* servicesManager, IVEncodeLog* logSink,
                        IVStringService* stringService, VResult code, const char* key,
                        const Arguments&... arguments) {
    return ReportError(servicesManager, logSink, stringService, code, key,
                       LogArgumentTypes<Arguments...>(), LogArgument(arguments)...);
}

// The "Audio Properties:" block, its four value lines one level deeper.
void LogAudioProperties(IVEncodeLog* logSink, IVStringService* stringService,
                        std::uint32_t sampleSize, std::uint32_t sampleRate,
                        std::uint32_t channelCount);

}  // namespace Corvel
