// The string service: answers from the catalogue or the key's default text, and a
// LoadString that never writes past the capacity it was given.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

// The service deletes itself at its last DropServiceRef; tests hold the first reference.
struct ServiceHolder {
    ServiceHolder() : service(new StringService()) {}
    ~ServiceHolder() { service->DropServiceRef(); }
    StringService* operator->() const { return service; }
    StringService* service;
};

constexpr const char* kKey = "$$$/ORX/Test/Greeting=Hello, world";  // 12 characters

struct CapacityCase {
    std::uint32_t capacity;
    std::uint32_t expectedWritten;
};
void PrintTo(const CapacityCase& c, std::ostream* out) { *out << "capacity " << c.capacity; }

class LoadStringCapacityTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(LoadStringCapacityTest, WritesAtMostCapacityAndATerminator) {
    const auto [capacity, expectedWritten] = GetParam();
    ServiceHolder strings;
    constexpr UTF16Char kGuard = 0xBEEF;
    constexpr std::size_t kGuardCount = 8;
    std::vector<UTF16Char> buffer(capacity + 1 + kGuardCount, kGuard);

    std::uint32_t length = capacity;
    ASSERT_EQ(strings->LoadString(kKey, buffer.data(), &length), kVResultOK);

    EXPECT_EQ(length, 12u) << "the full length, whatever the capacity";
    const UTF16String expected = ToUTF16(std::string("Hello, world").substr(0, expectedWritten));
    EXPECT_EQ(UTF16String(buffer.data(), expectedWritten), expected);
    EXPECT_EQ(buffer[expectedWritten], 0);
    EXPECT_TRUE(std::all_of(buffer.begin() + capacity + 1, buffer.end(), [](UTF16Char c) {
        return c == kGuard;
    })) << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Capacities, LoadStringCapacityTest,
                         ::testing::Values(CapacityCase{0, 0}, CapacityCase{5, 5},
                                           CapacityCase{11, 11}, CapacityCase{12, 12},
                                           CapacityCase{40, 12}));

TEST(StringServiceTest, LoadStringWithoutBufferReportsTheLength) {
    ServiceHolder strings;
    std::uint32_t length = 99;
    EXPECT_EQ(strings->LoadString(kKey, nullptr, &length), kVResultOK);
    EXPECT_EQ(length, 12u);
    UTF16Char buffer[4] = {1, 1, 1, 1};
    EXPECT_EQ(strings->LoadString(kKey, buffer, nullptr), kVResultNullPointer);
    EXPECT_EQ(buffer[0], 1);
    length = 3;
    EXPECT_EQ(strings->LoadString(nullptr, buffer, &length), kVResultOK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0);
}

TEST(StringServiceTest, CatalogueAnswersBeforeTheDefaultText) {
    ServiceHolder strings;
    std::string error;
    ASSERT_TRUE(
        strings->LoadCatalogue("# French\n"
                               "\n"
                               "$$$/ORX/Test/Greeting=Bonjour, le monde\r\n"
                               "   \n"
                               "$$$/ORX/Test/Accent=\xC3\xA9t\xC3\xA9\n",
                               &error))
        << error;

    struct Case {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {kKey, "Bonjour, le monde"},
        {"$$$/ORX/Test/Greeting", "Bonjour, le monde"},
        {"$$$/ORX/Test/Greeting=Other default", "Bonjour, le monde"},
        {"$$$/ORX/Test/Accent=Summer", "\xC3\xA9t\xC3\xA9"},
        {"$$$/ORX/Test/Unknown=Fallback text", "Fallback text"},
        {"$$$/ORX/Test/Equation=a=b", "a=b"},
        {"$$$/ORX/Test/NoDefault", ""},
        {"$$$/ORX/Test/EmptyDefault=", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToUTF8(strings->GetString(c.key)), c.text) << c.key;
        std::uint32_t length = 0;
        strings->LoadString(c.key, nullptr, &length);
        std::vector<UTF16Char> buffer(length + 1);
        strings->LoadString(c.key, buffer.data(), &length);
        EXPECT_EQ(ToUTF8(buffer.data()), c.text) << c.key;
    }
    EXPECT_EQ(strings->GetString(nullptr), UTF16String());
}

// A caller that builds its keys in one buffer asks with the same address for
// different keys; each answer belongs to the text, and a catalogue loaded later wins.
TEST(StringServiceTest, AReusedKeyBufferGetsTheAnswerOfItsCurrentText) {
    ServiceHolder strings;
    char key[64];
    const char* const texts[][2] = {{"$$$/ORX/Test/One=first", "first"},
                                    {"$$$/ORX/Test/Two=second", "second"},
                                    {"$$$/ORX/Test/One=first", "first"}};
    for (const auto& text : texts) {
        std::snprintf(key, sizeof key, "%s", text[0]);
        EXPECT_EQ(ToUTF8(strings->GetString(key)), text[1]) << text[0];
    }
    std::string error;
    ASSERT_TRUE(strings->LoadCatalogue("$$$/ORX/Test/One=premier\n", &error)) << error;
    std::snprintf(key, sizeof key, "%s", texts[0][0]);
    EXPECT_EQ(ToUTF8(strings->GetString(key)), "premier");
}

TEST(StringServiceTest, MalformedCatalogueIsRefusedWholeNamingTheLine) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view badLine;
        const char* reason;
    };
    const Case cases[] = {
        {"$$$/ORX/Test/NoEquals", "key=text"},
        {"ORX/Test/Greeting=Bonjour", "$$$/"},
        {"=Bonjour", "$$$/"},
        {"$$$/ORX/Test/Broken=\xC3(", "UTF-8"},
        {"$$$/ORX/Test/Cut=Bon\0jour"sv, "NUL"},
        {"$$$/ORX/Test/Cut\0=Bonjour"sv, "NUL"},
        {"$$$/ORX/PostEncodeCmd/LOG/Error=Error: =Fehler: ", "without its default text"},
        {"\xEF\xBB\xBF$$$/ORX/Test/Marked=Bonjour", "$$$/"},  // a mark only leads the file
    };
    for (const Case& c : cases) {
        ServiceHolder strings;
        const std::string catalogue = std::string("# header\n$$$/ORX/Test/Greeting=Bonjour\n") +
                                      std::string(c.badLine) + "\n";
        std::string error;
        EXPECT_FALSE(strings->LoadCatalogue(catalogue, &error)) << c.badLine;
        EXPECT_NE(error.find("line 3"), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(ToUTF8(strings->GetString(kKey)), "Hello, world")
            << "a refused catalogue must not be half loaded";
    }
}

TEST(StringServiceTest, MissingCatalogueFileIsAnError) {
    ServiceHolder strings;
    std::string error;
    EXPECT_FALSE(strings->LoadCatalogueFile("/nonexistent/catalogue.txt", &error));
    EXPECT_NE(error.find("/nonexistent/catalogue.txt"), std::string::npos);
}

TEST(StringServiceTest, CountsServiceReferences) {
    auto* strings = new StringService();
    EXPECT_EQ(strings->ReferenceCount(), 1u);
    EXPECT_EQ(strings->AddServiceRef(), 2u);
    EXPECT_EQ(strings->DropServiceRef(), 1u);
    EXPECT_EQ(strings->DropServiceRef(), 0u);  // deleted; a leak checker sees any mistake
}

}  // namespace
}  // namespace Corvel::Runtime
