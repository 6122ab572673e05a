// pcmhost's own texts in the user's language, through gettext: the text domain
// "pcmhost", whose catalogues (.mo, built from tools/pcmhost/po) lie in share/locale
// beside the program's folder, installed and in the build tree alike. The language is
// the one the codec's texts use (HostLanguage.h), so that a refusal and the line that
// explains it never come in two languages.
//
// The English text is the key: Tr("...") marks it for xgettext and looks it up.
// Placeholders {1}, {2}, ... stand where arguments go, since word order differs
// between languages; a translation may reorder them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace PcmHost {

// Binds the text domain and makes languages (best first; empty: English) gettext's.
// Called once, before any text is looked up and before any other thread starts.
void StartTranslation(const std::vector<std::string>& languages);

// The translation of english, or english itself.
const char* Tr(const char* english);
// The translation of english in a context that tells apart equal English texts.
const char* TrContext(const char* context, const char* english);

// While one lives, its thread's Tr, TrContext, TrFormat and TrPlural give the English
// texts (and FormatDecimal and FormatDuration their "."): what is made for machines,
// JSON, stays English whatever the language.
class EnglishTexts {
public:
    EnglishTexts();
    ~EnglishTexts();
    EnglishTexts(const EnglishTexts&) = delete;
    EnglishTexts& operator=(const EnglishTexts&) = delete;

private:
    bool previous;
};

// Marks english for xgettext where it cannot be looked up yet (a table of constants);
// Tr looks it up where it is shown.
constexpr const char* TrMark(const char* english) { return english; }

// english's translation with each {N} replaced by the Nth argument.
std::string TrFormat(const char* english, std::initializer_list<std::string_view> arguments);

// As TrFormat, with the text for count in the language's plural rule: English takes one
// for a count of 1 and other for the rest; French one for 0 and 1 as well.
std::string TrPlural(const char* one, const char* other, std::uint64_t count,
                     std::initializer_list<std::string_view> arguments);

// strsignal's text in English, for what is written for machines: the C library's texts
// follow the messages locale that StartTranslation sets.
std::string EnglishSignalText(int signalNumber);

// strerror's text in the thread's language: in English while an EnglishTexts lives.
std::string ErrorText(int error);

// A number with the given decimals in the language's convention (its decimal mark).
std::string FormatDecimal(double value, int decimals);

// A duration as h:mm:ss.mmm, rounded to the millisecond, with the language's decimal
// mark: "0:00:02.000", "3:06:24.811" (German "3:06:24,811").
std::string FormatDuration(double seconds);

}  // namespace PcmHost
