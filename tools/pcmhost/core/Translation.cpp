#include "core/Translation.h"

#include <libintl.h>
#include <locale.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

namespace PcmHost {

namespace {

constexpr const char* kTextDomain = "pcmhost";

thread_local bool englishOnly = false;

std::string LocaleDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path programs = error ? std::filesystem::path(".") : self.parent_path();
    return (programs / PCMHOST_LOCALE_FROM_PROGRAMS).lexically_normal().string();
}

// The C locale's number in text, with the decimal mark the language's catalogue gives.
std::string WithDecimalMark(std::string text) {
    const std::string_view mark = TrContext("decimal mark", ".");
    if (const std::size_t point = text.find('.'); point != std::string::npos && mark != ".") {
        text.replace(point, 1, mark);
    }
    return text;
}

}  // namespace

void StartTranslation(const std::vector<std::string>& languages) {
    // gettext ignores LANGUAGE while the messages locale is "C", and the user's locale
    // need not be installed for its texts to be shown: C.UTF-8 is always there, and
    // LANGUAGE then alone picks the catalogue. Only the messages category changes, so
    // numbers printed for machines (JSON, the WAV's own figures) keep their form.
    const char* messages = setlocale(LC_MESSAGES, "");
    if (messages == nullptr || std::string_view(messages) == "C" ||
        std::string_view(messages) == "POSIX") {
        setlocale(LC_MESSAGES, "C.UTF-8");
    }
    std::string list;
    for (const std::string& language : languages) {
        if (!list.empty()) list += ':';
        list += language;
    }
    if (list.empty()) {
        unsetenv("LANGUAGE");
    } else {
        setenv("LANGUAGE", list.c_str(), 1);
    }
    bindtextdomain(kTextDomain, LocaleDirectory().c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

EnglishTexts::EnglishTexts() : previous(englishOnly) { englishOnly = true; }

EnglishTexts::~EnglishTexts() { englishOnly = previous; }

const char* Tr(const char* english) {
    return englishOnly ? english : dgettext(kTextDomain, english);
}

const char* TrContext(const char* context, const char* english) {
    if (englishOnly) return english;
    // gettext keeps a context as "context\4text", which is what xgettext writes for
    // msgctxt; without a translation the English text is returned.
    const std::string key = std::string(context) + '\4' + english;
    const char* translated = dgettext(kTextDomain, key.c_str());
    return translated == key.c_str() ? english : translated;
}

namespace {

// text with each {N} replaced by the Nth argument; a place without one stays as it is.
std::string Substitute(std::string_view text, std::initializer_list<std::string_view> arguments) {
    std::string result;
    result.reserve(text.size() + 32);
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '{' && index + 2 < text.size() && text[index + 2] == '}' &&
            text[index + 1] >= '1' && text[index + 1] <= '9') {
            const std::size_t argument = static_cast<std::size_t>(text[index + 1] - '1');
            if (argument < arguments.size()) {
                result += *(arguments.begin() + argument);
                index += 2;
                continue;
            }
        }
        result += text[index];
    }
    return result;
}

}  // namespace

std::string TrFormat(const char* english, std::initializer_list<std::string_view> arguments) {
    return Substitute(Tr(english), arguments);
}

std::string TrPlural(const char* one, const char* other, std::uint64_t count,
                     std::initializer_list<std::string_view> arguments) {
    if (englishOnly) return Substitute(count == 1 ? one : other, arguments);
    // gettext's count is an unsigned long; one too large for it is many in every rule.
    const unsigned long many = std::numeric_limits<unsigned long>::max();
    const unsigned long n = count > many ? many : static_cast<unsigned long>(count);
    return Substitute(dngettext(kTextDomain, one, other, n), arguments);
}

std::string EnglishSignalText(int signalNumber) {
    // The C locale's messages on this thread alone, where gettext ignores LANGUAGE too.
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c == static_cast<locale_t>(nullptr)) return strsignal(signalNumber);
    const locale_t previous = uselocale(c);
    std::string text = strsignal(signalNumber);
    uselocale(previous);
    freelocale(c);
    return text;
}

std::string ErrorText(int error) {
    if (!englishOnly) return std::strerror(error);
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c == static_cast<locale_t>(nullptr)) return std::strerror(error);
    std::string text = strerror_l(error, c);
    freelocale(c);
    return text;
}

std::string FormatDecimal(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return WithDecimalMark(text);
}

std::string FormatDuration(double seconds) {
    // Whole milliseconds first, so that 59.9996 s carries into the minute.
    const std::uint64_t total =
        seconds > 0 ? static_cast<std::uint64_t>(std::llround(seconds * 1000)) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64,
                  total / 3600000, total / 60000 % 60, total / 1000 % 60, total % 1000);
    return WithDecimalMark(text);
}

}  // namespace PcmHost
