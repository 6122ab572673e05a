#include "core/HostLanguage.h"

#include <cstdlib>
#include <string_view>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/ShownName.h"
#include "core/Translation.h"

namespace PcmHost {
namespace {

std::string& ChosenLanguage() {
    static std::string language;
    return language;
}

void Warn(const std::string& text) {
    std::fprintf(stderr, "pcmhost: %s%s\n", Tr("warning: "), EscapeControls(text).c_str());
}

void WarnNoCatalogue(const std::string& language, const std::string& directory) {
    const std::vector<std::string> names = Corvel::Runtime::CatalogueNames(language);
    if (names.empty()) {
        if (language != "C" && language != "POSIX") {
            Warn(TrFormat("'{1}' is not a language name; the texts stay in English", {language}));
        }
    } else if (names.back() != "en") {
        Warn(TrFormat("no catalogue for language '{1}' in {2}; the texts stay in English",
                      {language, directory}));
    }
}

}  // namespace

void SetHostLanguage(const std::string& language) {
    ChosenLanguage() = language;
    StartTranslation(HostLanguages());
}

std::vector<std::string> HostLanguages() {
    if (!ChosenLanguage().empty()) return {ChosenLanguage()};
    const std::string locale = Corvel::Runtime::LocaleLanguage();
    const std::string_view base = std::string_view(locale).substr(0, locale.find('.'));
    if (locale.empty() || base == "C" || base == "POSIX") return {};
    // As gettext does: LANGUAGE's colon-separated list first, then the locale's own.
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) languages.emplace_back(entry);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    languages.push_back(locale);
    return languages;
}

std::string CatalogueDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path programs = error ? std::filesystem::path(".") : self.parent_path();
    return (programs / PCMHOST_CATALOGUES_FROM_PROGRAMS).lexically_normal().string();
}

void LoadHostCatalogue(Corvel::Runtime::StringService& strings) {
    const bool named = !ChosenLanguage().empty();
    const std::string directory = CatalogueDirectory();
    for (const std::string& language : HostLanguages()) {
        std::string detail;
        switch (Corvel::Runtime::LoadLanguageCatalogue(strings, directory, language, &detail)) {
        case Corvel::Runtime::CatalogueLoad::Loaded: return;
        case Corvel::Runtime::CatalogueLoad::NotFound:
            // Only a language asked for by name is worth a word: a locale without
            // a catalogue is the common case, and English is the default texts' own.
            if (named) WarnNoCatalogue(language, directory);
            continue;
        case Corvel::Runtime::CatalogueLoad::Refused:
            Warn(TrFormat("catalogue not loaded, the texts stay in English: {1}", {detail}));
            return;
        }
    }
}

}  // namespace PcmHost
