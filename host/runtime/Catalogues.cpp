#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

std::vector<std::string> CatalogueNames(std::string_view language) {
    // The codeset and modifier say how text is encoded, not which language it is in;
    // catalogues are UTF-8 whatever the locale's codeset.
    const std::string_view name = language.substr(0, language.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return {};
    if (!std::all_of(name.begin(), name.end(), IsNameCharacter)) return {};

    std::string specific(name);
    std::replace(specific.begin(), specific.end(), '-', '_');
    std::vector<std::string> names{specific};
    const std::size_t territory = specific.find('_');
    if (territory != std::string::npos && territory > 0) {
        names.push_back(specific.substr(0, territory));
    }
    return names;
}

std::string LocaleLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

CatalogueLoad LoadLanguageCatalogue(StringService& strings, const std::string& directory,
                                    std::string_view language, std::string* detail) {
    for (const std::string& name : CatalogueNames(language)) {
        const std::filesystem::path path = std::filesystem::path(directory) / (name + ".txt");
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) continue;
        std::string message;
        if (!strings.LoadCatalogueFile(path.string(), &message)) {
            if (detail) *detail = message;
            return CatalogueLoad::Refused;
        }
        if (detail) *detail = path.string();
        return CatalogueLoad::Loaded;
    }
    return CatalogueLoad::NotFound;
}

}  // namespace Corvel::Runtime
