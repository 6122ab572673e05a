#include "core/HostLanguage.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace PcmHost {
namespace {

std::string& ChosenLanguage() {
    static std::string language;
    return language;
}

void Warn(const std::string& text) {
    std::fprintf(stderr, "pcmhost: warning: %s\n", text.c_str());
}

void WarnNoCatalogue(const std::string& language, const std::string& directory) {
    const std::vector<std::string> names = Corvel::Runtime::CatalogueNames(language);
    if (names.empty()) {
        if (language != "C" && language != "POSIX") {
            Warn("'" + language + "' is not a language name; the texts stay in English");
        }
    } else if (names.back() != "en") {
        Warn("no catalogue for language '" + language + "' in " + directory +
             "; the texts stay in English");
    }
}

}  // namespace

void SetHostLanguage(const std::string& language) { ChosenLanguage() = language; }

std::string CatalogueDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path programs = error ? std::filesystem::path(".") : self.parent_path();
    return (programs / PCMHOST_CATALOGUES_FROM_PROGRAMS).lexically_normal().string();
}

void LoadHostCatalogue(Corvel::Runtime::StringService& strings) {
    const std::string& asked = ChosenLanguage();
    const bool named = !asked.empty();
    const std::string language = named ? asked : Corvel::Runtime::LocaleLanguage();
    if (language.empty()) return;

    const std::string directory = CatalogueDirectory();
    std::string detail;
    switch (Corvel::Runtime::LoadLanguageCatalogue(strings, directory, language, &detail)) {
        case Corvel::Runtime::CatalogueLoad::Loaded:
            return;
        case Corvel::Runtime::CatalogueLoad::NotFound:
            // Only a language asked for by name is worth a word: a locale without a
            // catalogue is the common case, and English is the default texts' own.
            if (named) WarnNoCatalogue(language, directory);
            return;
        case Corvel::Runtime::CatalogueLoad::Refused:
            Warn("catalogue not loaded, the texts stay in English: " + detail);
            return;
    }
}

}  // namespace PcmHost
