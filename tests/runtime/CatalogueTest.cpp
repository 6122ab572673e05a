// Catalogues by language: which file a language name picks, which language the locale
// asks for, and the shipped catalogues against the keys the plug-in uses.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

using Testing::ScratchDirectory;

// Holds one reference to a StringService for a scope. The destructor gives it back through
// DropServiceRef rather than delete, and it does so too when an ASSERT_ macro leaves a test early.
struct ServiceHolder {
    ServiceHolder() : service(new StringService()) {}
    ~ServiceHolder() { service->DropServiceRef(); }
    StringService& operator*() const { return *service; }
    StringService* operator->() const { return service; }
    StringService* service;
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so a caller that depends on the content has to check for it, as the key
// count check further down does.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the text is flushed before the
// caller loads the file.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct NamesCase {
    const char* language;
    std::vector<std::string> names;
};
// GoogleTest finds this by argument-dependent lookup and prints the language for a case instead of
// the raw bytes of the struct. The quotes keep the empty language visible.
void PrintTo(const NamesCase& c, std::ostream* out) { *out << '"' << c.language << '"'; }

class CatalogueNamesTest : public ::testing::TestWithParam<NamesCase> {};

// Comparing whole vectors checks the order and the number of candidates as well as their spelling:
// a loader that tries them in turn meets de_DE before de.
TEST_P(CatalogueNamesTest, MostSpecificFirstAndNothingOutsideTheFolder) {
    EXPECT_EQ(CatalogueNames(GetParam().language), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(Languages, CatalogueNamesTest,
                         ::testing::Values(NamesCase{"de", {"de"}},
                                           NamesCase{"de_DE", {"de_DE", "de"}},
                                           NamesCase{"de_DE.UTF-8", {"de_DE", "de"}},
                                           NamesCase{"fr_CA.ISO-8859-1@euro", {"fr_CA", "fr"}},
                                           NamesCase{"de-AT", {"de_AT", "de"}}, NamesCase{"", {}},
                                           NamesCase{"C", {}}, NamesCase{"POSIX", {}},
                                           NamesCase{"C.UTF-8", {}}, NamesCase{"../de", {}},
                                           NamesCase{"de/../../x", {}}, NamesCase{"/de", {}}));

// Sets or clears the three variables for one case and puts them back afterwards.
class LocaleEnvironment {
public:
    // An unset variable is saved as nullopt, apart from one set to the empty string, so both
    // states can be restored. The value is copied because a later setenv may invalidate the
    // pointer getenv returned.
    LocaleEnvironment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved.emplace(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    // The environment belongs to the whole process, so values left behind would reach tests that
    // run later in it.
    ~LocaleEnvironment() {
        for (const auto& [name, value] : saved) Set(name.c_str(), value);
    }
    static void Set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            // The last argument asks for overwriting; with 0 a variable that already exists would
            // keep its old value.
            setenv(name, value->c_str(), 1);
        } else {
            // Setting an empty string would not do here, because the cases tell an unset variable
            // from an empty one.
            unsetenv(name);
        }
    }
    // A variable that the test sets but this list lacks would not be put back.
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

private:
    std::map<std::string, std::optional<std::string>> saved;
};

TEST(LocaleLanguageTest, FirstSetAndNonEmptyOfLcAllLcMessagesLang) {
    struct Case {
        std::optional<std::string> lcAll, lcMessages, lang;
        std::string expected;
    };
    // An empty value counts as unset, so {"", "", "fr_FR"} falls through to LANG. "C" is a value
    // like the others and wins over the variables after it. The encoding suffix stays in the
    // result; dropping it is left to CatalogueNames.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, ""},
        {std::nullopt, std::nullopt, "fr_FR.UTF-8", "fr_FR.UTF-8"},
        {std::nullopt, "de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8"},
        {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "C"},
        {"", "", "fr_FR", "fr_FR"},
        {"", "de", std::nullopt, "de"},
    };
    // Has to exist before the first Set below, or it would save a case's values as the original
    // ones.
    LocaleEnvironment restore;
    for (const Case& c : cases) {
        LocaleEnvironment::Set("LC_ALL", c.lcAll);
        LocaleEnvironment::Set("LC_MESSAGES", c.lcMessages);
        LocaleEnvironment::Set("LANG", c.lang);
        EXPECT_EQ(LocaleLanguage(), c.expected)
            << c.lcAll.value_or("-") << " " << c.lcMessages.value_or("-") << " "
            << c.lang.value_or("-");
    }
}

// Covers the three outcomes with three files: a general one, a more specific one for the same
// language, and one whose single line is not a catalogue entry.
TEST(LoadLanguageCatalogueTest, PicksTheMostSpecificFileAndFallsBackToTheDefaultText) {
    ScratchDirectory folder("catalogues");
    WriteText(folder.File("de.txt"), "$$$/ORX/Test/Greeting=Hallo\n");
    WriteText(folder.File("de_AT.txt"), "$$$/ORX/Test/Greeting=Servus\n");
    WriteText(folder.File("xx.txt"), "no key here\n");

    struct Case {
        const char* language;
        CatalogueLoad load;
        const char* greeting;
    };
    // de_CH has no file of its own, so de.txt answers with "Hallo", while de_AT finds its own file
    // and answers "Servus". For xx a file exists but cannot be used, which must be reported as
    // Refused and not as NotFound. In both failures the text stays "Hello".
    const Case cases[] = {
        {"de_AT.UTF-8", CatalogueLoad::Loaded, "Servus"},
        {"de_CH.UTF-8", CatalogueLoad::Loaded, "Hallo"},
        {"de", CatalogueLoad::Loaded, "Hallo"},
        {"it_IT", CatalogueLoad::NotFound, "Hello"},
        {"C", CatalogueLoad::NotFound, "Hello"},
        {"xx", CatalogueLoad::Refused, "Hello"},
    };
    for (const Case& c : cases) {
        // A new service for each case, so that a catalogue loaded for one language cannot answer
        // for the next.
        ServiceHolder strings;
        std::string detail;
        EXPECT_EQ(LoadLanguageCatalogue(*strings, folder.Path().string(), c.language, &detail),
                  c.load)
            << c.language;
        // The bad line is the first one in xx.txt, and the detail has to say so.
        if (c.load == CatalogueLoad::Refused) {
            EXPECT_NE(detail.find("line 1"), std::string::npos) << detail;
        }
        // The argument carries both parts: the path before "=" selects the entry, and the text
        // after it is the answer when the catalogue has none.
        EXPECT_EQ(ToUTF8(strings->GetString("$$$/ORX/Test/Greeting=Hello")), c.greeting)
            << c.language;
        EXPECT_EQ(ToUTF8(strings->GetString("$$$/ORX/Test/Other=Default text")), "Default text")
            << "a key the catalogue lacks keeps its default text";
    }
}

// "$$$/ORX/Test/Greeting=Hallo\n", then comment lines up to exactly `size` bytes.
std::string PaddedCatalogue(std::size_t size) {
    std::string text = "$$$/ORX/Test/Greeting=Hallo\n";
    while (text.size() + 64 <= size) text += "#" + std::string(62, '-') + "\n";
    text += "#" + std::string(size - text.size() - 1, '-');
    return text;
}

// What a catalogue file's form does to its loading: a byte-order mark in front is
// skipped, a file past the size bound is refused with a message.
TEST(LoadLanguageCatalogueTest, ByteOrderMarkIsSkippedAndAnOversizedFileRefused) {
    struct Case {
        const char* name;
        std::string contents;
        CatalogueLoad load;
        const char* greeting;
        const char* detail;  // in the message of a refusal
    };
    const Case cases[] = {
        {"mark", "\xEF\xBB\xBF$$$/ORX/Test/Greeting=Hallo\n", CatalogueLoad::Loaded, "Hallo", ""},
        {"mark before a comment", "\xEF\xBB\xBF# Deutsch\n$$$/ORX/Test/Greeting=Hallo\n",
         CatalogueLoad::Loaded, "Hallo", ""},
        {"at the bound", PaddedCatalogue(kMaxCatalogueBytes), CatalogueLoad::Loaded, "Hallo", ""},
        {"past the bound", PaddedCatalogue(kMaxCatalogueBytes + 1), CatalogueLoad::Refused, "Hello",
         "larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory folder("catalogues");
        WriteText(folder.File("de.txt"), c.contents);
        ASSERT_EQ(std::filesystem::file_size(folder.File("de.txt")), c.contents.size());
        ServiceHolder strings;
        std::string detail;
        EXPECT_EQ(LoadLanguageCatalogue(*strings, folder.Path().string(), "de", &detail), c.load);
        EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
        EXPECT_EQ(ToUTF8(strings->GetString("$$$/ORX/Test/Greeting=Hello")), c.greeting);
    }
}

// Every key the plug-in names, as "$$$/path" -> default text, read from its source.
std::map<std::string, std::string> PluginKeys() {
    const std::string header = ReadText(PCMAUDIO_SOURCE_DIR "/PCMAudio/LocalizationKeys.h");
    std::map<std::string, std::string> keys;
    // A constant's value may be split into adjacent literals.
    const std::regex constant(R"re(=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
    // Group 1 is the content without the surrounding quotes. The backslash alternative takes an
    // escaped quote as content, so it does not end the literal early.
    const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), constant);
         it != std::sregex_iterator(); ++it) {
        std::string value;
        // The inner iterators point into the string they search, so it needs a named copy that
        // outlives the loop.
        const std::string literals = (*it)[1];
        for (auto part = std::sregex_iterator(literals.begin(), literals.end(), literal);
             part != std::sregex_iterator(); ++part) {
            // Only escaped quotes are undone; other escapes stay as they are spelled in the
            // source.
            value += std::regex_replace(std::string((*part)[1]), std::regex(R"(\\")"), "\"");
        }
        // Skips string constants in the header that are not localization keys.
        if (!value.starts_with("$$$/")) continue;
        const std::size_t equals = value.find('=');
        // Splits at the first "=", so a default text may contain more of them: "$$$/A=x=y" gives
        // "$$$/A" and "x=y".
        keys.emplace(value.substr(0, equals), value.substr(equals + 1));
    }
    return keys;
}

// Reads the entries without the string service, so the tests can compare the file's own keys with
// the plug-in's. When a key is repeated, emplace keeps its first text.
std::map<std::string, std::string> CatalogueLines(const std::string& path) {
    std::map<std::string, std::string> lines;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        lines.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return lines;
}

// Collects each caret followed by a digit, duplicates included. Sorting lets a translation change
// the word order: "^1 of ^0" and "^0: ^1" both give {"^0", "^1"}, but a dropped or doubled
// placeholder still shows.
std::vector<std::string> Placeholders(const std::string& text) {
    std::vector<std::string> found;
    const std::regex placeholder(R"(\^[0-9])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
         it != std::sregex_iterator(); ++it) {
        found.push_back(it->str());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Describes blanks at both ends as text, so a mismatch reads clearly in the failure output: " Hz"
// gives "blank/-" and the empty string "-/-".
std::string Edges(const std::string& text) {
    const bool leading = !text.empty() && text.front() == ' ';
    const bool trailing = !text.empty() && text.back() == ' ';
    return std::string(leading ? "blank" : "-") + "/" + (trailing ? "blank" : "-");
}

class ShippedCatalogueTest : public ::testing::TestWithParam<const char*> {
protected:
    std::string Path() const {
        return std::string(PCMAUDIO_SOURCE_DIR "/host/runtime/catalogues/") + GetParam() + ".txt";
    }
};

TEST_P(ShippedCatalogueTest, LoadsWhole) {
    ServiceHolder strings;
    std::string error;
    EXPECT_TRUE(strings->LoadCatalogueFile(Path(), &error)) << error;
}

TEST_P(ShippedCatalogueTest, TranslatesEveryKeyOfThePluginKeepingPlaceholdersAndBlanks) {
    const auto keys = PluginKeys();
    ASSERT_GT(keys.size(), 40u) << "the key list could not be read from the plug-in's source";
    const auto lines = CatalogueLines(Path());
    for (const auto& [key, english] : keys) {
        const auto found = lines.find(key);
        if (found == lines.end()) {
            ADD_FAILURE() << GetParam() << " lacks " << key;
            continue;
        }
        EXPECT_EQ(Placeholders(found->second), Placeholders(english)) << key;
        EXPECT_EQ(Edges(found->second), Edges(english)) << key;
    }
    for (const auto& [key, text] : lines) {
        EXPECT_TRUE(keys.contains(key))
            << GetParam() << " translates " << key << ", which the plug-in does not use";
    }
}

TEST_P(ShippedCatalogueTest, AnswersThePluginsKeysInItsLanguage) {
    ServiceHolder strings;
    std::string error;
    ASSERT_TRUE(strings->LoadCatalogueFile(Path(), &error)) << error;
    const std::string english = "Audio Properties:";
    const std::string answer = ToUTF8(
        strings->GetString("$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Codec_Props=Audio Properties:"));
    EXPECT_FALSE(answer.empty());
    EXPECT_NE(answer, english);
}

// Runs the parameterized tests above once per language. A further catalogue has to be added here
// and in the list of the next test.
INSTANTIATE_TEST_SUITE_P(Languages, ShippedCatalogueTest, ::testing::Values("de", "fr"));

TEST(ShippedCatalogueTest, BuildTreeHoldsTheCataloguesWhereTheProgramsLookForThem) {
    for (const char* language : {"de", "fr"}) {
        const std::string built =
            std::string(PCMAUDIO_BIN_DIR "/../" PCMAUDIO_CATALOGUE_DIR "/") + language + ".txt";
        EXPECT_EQ(ReadText(built),
                  ReadText(std::string(PCMAUDIO_SOURCE_DIR "/host/runtime/catalogues/") + language +
                           ".txt"))
            << built;
    }
}

}  // namespace
}  // namespace Corvel::Runtime
