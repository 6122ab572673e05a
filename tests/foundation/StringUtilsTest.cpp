#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "FoundationTestSupport.h"
#include "corvel/VResultCodes.h"
#include "orxfoundation/StringUtils.h"

namespace Corvel {
namespace {

using Testing::Describe;
using Testing::W;
using namespace StringUtils;

constexpr UTF16Char kGuard = 0xBEEF;
constexpr std::size_t kGuardCount = 4;

VResult Replace(const UTF16Char* text, UTF16Char* output, std::uint32_t* length, const char* types,
                ...) {
    va_list arguments;
    va_start(arguments, types);
    const VResult result = VVarArgsReplace(text, output, length, types, arguments);
    va_end(arguments);
    return result;
}

// Both passes as a caller runs them: ask for the length, then render into exactly
// length + 1 characters. Guards behind the allocation catch any write past it.
template <class... Arguments>
UTF16String Render(std::u16string_view text, const char* types, Arguments... arguments) {
    const UTF16String source = W(text);
    std::uint32_t length = 0xDEADu;  // the first pass must not read it
    EXPECT_EQ(Replace(source.c_str(), nullptr, &length, types, arguments...), kVResultOK);

    std::vector<UTF16Char> output(length + 1 + kGuardCount, kGuard);
    std::uint32_t secondLength = length;
    EXPECT_EQ(Replace(source.c_str(), output.data(), &secondLength, types, arguments...),
              kVResultOK);
    EXPECT_EQ(secondLength, length) << "the passes disagree on the length";
    EXPECT_EQ(output[length], 0) << "no terminator after the result";
    for (std::size_t i = length + 1; i < output.size(); ++i) EXPECT_EQ(output[i], kGuard);
    return UTF16String(output.data(), length);
}

const UTF16String kStereo = W(u"Stereo");
const UTF16String kFormat = W(u"MPEG2-DVD");
const UTF16String kTime = W(u"2024-05-01 10:11:12");
const UTF16String kNote = W(u"Note \U0001F3B5");

struct ReplaceCase {
    const char* label;
    UTF16String (*render)();
    const char* expected;
};

const ReplaceCase kReplaceCases[] = {
    {"u", [] { return Render(u"Sample Rate: ^1 Hz", "u", 48000u); }, "Sample Rate: 48000 Hz"},
    {"u zero", [] { return Render(u"^1", "u", 0u); }, "0"},
    {"u largest", [] { return Render(u"^1", "u", 4294967295u); }, "4294967295"},
    {"w", [] { return Render(u"Channel: ^1", "w", kStereo.c_str()); }, "Channel: Stereo"},
    {"w null", [] { return Render(u"Channel: ^1.", "w", static_cast<const UTF16Char*>(nullptr)); },
     "Channel: ."},
    {"w keeps a surrogate pair", [] { return Render(u"[^1]", "w", kNote.c_str()); },
     "[Note \\u{D83C}\\u{DFB5}]"},
    {"uw",
     [] {
         return Render(u"Invalid Audio sample rate(^1) for the format ^2.", "uw", 44100u,
                       kFormat.c_str());
     },
     "Invalid Audio sample rate(44100) for the format MPEG2-DVD."},
    {"wu",
     [] { return Render(u" ^1 : ^2 bytes audio sample encoded.", "wu", kTime.c_str(), 4096u); },
     " 2024-05-01 10:11:12 : 4096 bytes audio sample encoded."},
    {"second before first", [] { return Render(u"^2/^1/^2", "uw", 7u, kStereo.c_str()); },
     "Stereo/7/Stereo"},
    {"beyond the letters", [] { return Render(u"^1 ^2 ^3", "uw", 7u, kStereo.c_str()); },
     "7 Stereo ^3"},
    {"zero, lone mark, non-digit", [] { return Render(u"^0 ^x ^^1 ^", "u", 7u); }, "^0 ^x ^7 ^"},
    {"one digit only", [] { return Render(u"^10", "u", 7u); }, "70"},
    {"unknown letter stops reading", [] { return Render(u"^1 ^2 ^3", "uxw", 7u, kStereo.c_str()); },
     "7 ^2 ^3"},
    {"unknown first letter", [] { return Render(u"^1", "xu", 7u); }, "^1"},
    {"no types", [] { return Render(u"^1 and ^2", nullptr); }, "^1 and ^2"},
    {"no placeholders", [] { return Render(u"Audio Properties:", "u", 1u); }, "Audio Properties:"},
    {"empty text", [] { return Render(u"", "u", 1u); }, ""},
};

TEST(VVarArgsReplace, RendersPlaceholdersInBothPasses) {
    for (const ReplaceCase& c : kReplaceCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Describe(c.render()), c.expected);
    }
}

// A second pass with less room than the result: the stored part is a prefix, always
// terminated, never past the room, and the full length is still reported.
TEST(VVarArgsReplace, TruncatesToTheGivenRoom) {
    const UTF16String text = W(u"Sample Rate: ^1 Hz");
    const UTF16String full = W(u"Sample Rate: 48000 Hz");
    for (std::uint32_t room : {0u, 1u, 5u, 20u, 21u}) {
        SCOPED_TRACE(room);
        std::vector<UTF16Char> output(room + 1 + kGuardCount, kGuard);
        std::uint32_t length = room;
        ASSERT_EQ(Replace(text.c_str(), output.data(), &length, "u", 48000u), kVResultOK);
        EXPECT_EQ(length, full.size());
        EXPECT_EQ(UTF16String(output.data(), room), full.substr(0, room));
        EXPECT_EQ(output[room], 0);
        for (std::size_t i = room + 1; i < output.size(); ++i) EXPECT_EQ(output[i], kGuard);
    }
}

TEST(VVarArgsReplace, TruncationDoesNotSplitASurrogatePair) {
    const UTF16String text = W(u"ab^1");
    const UTF16String note = W(u"\U0001F3B5");
    std::vector<UTF16Char> output(3 + 1 + kGuardCount, kGuard);
    std::uint32_t length = 3;  // room ends between the two halves of the pair
    ASSERT_EQ(Replace(text.c_str(), output.data(), &length, "w", note.c_str()), kVResultOK);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Describe(UTF16String(output.data())), "ab");
}

TEST(VVarArgsReplace, RefusesNullTextOrLength) {
    const UTF16String text = W(u"^1");
    std::vector<UTF16Char> output(4, kGuard);
    std::uint32_t length = 3;
    EXPECT_EQ(Replace(nullptr, output.data(), &length, "u", 1u), kVResultNullPointer);
    EXPECT_EQ(Replace(text.c_str(), output.data(), nullptr, "u", 1u), kVResultNullPointer);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(output[0], kGuard);
}

TEST(StringUtils, WidensAsciiAndLatin1WithoutSignExtension) {
    EXPECT_EQ(VAsciiToUTF16("PCM Audio"), W(u"PCM Audio"));
    EXPECT_EQ(VAsciiToUTF16("caf\xE9"), W(u"caf\u00E9"));
    EXPECT_TRUE(VAsciiToUTF16(nullptr).empty());
}

TEST(StringUtils, MeasuresLengthWithoutTerminator) {
    EXPECT_EQ(VWLen(nullptr), 0u);
    EXPECT_EQ(VWLen(W(u"").c_str()), 0u);
    EXPECT_EQ(VWLen(W(u"take1.wav").c_str()), 9u);
}

TEST(StringUtils, CopiesWholeTextOrAtMostCountCharacters) {
    const UTF16String source = W(u"take1.wav");
    struct {
        std::uint32_t count;
        const char* expected;
    } const cases[] = {{0, "take1.wav"}, {5, "take1"}, {9, "take1.wav"}, {50, "take1.wav"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<UTF16Char> destination(64, kGuard);
        EXPECT_EQ(VWCopy(destination.data(), source.c_str(), c.count), destination.data());
        const UTF16String copied(destination.data());
        EXPECT_EQ(Describe(copied), c.expected);
        EXPECT_EQ(destination[copied.size() + 1], kGuard) << "wrote past the terminator";
    }
}

struct EncodingCase {
    const char* label;
    std::string utf8;
    std::u16string utf16;
};

const EncodingCase kEncodingCases[] = {
    {"empty", "", u""},
    {"ascii", "take1.wav", u"take1.wav"},
    {"two bytes",
     "Gr\xC3\xBC\xC3\x9F"
     "e",
     u"Gr\u00FC\u00DFe"},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"last before surrogates", "\xED\x9F\xBF", u"\uD7FF"},
    {"last of the plane", "\xEF\xBF\xBF", u"\uFFFF"},
    {"music note", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
    {"first supplementary", "\xF0\x90\x80\x80", u"\U00010000"},
    {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
};

TEST(UTFConversion, RoundTripsInBothDirections) {
    for (const EncodingCase& c : kEncodingCases) {
        SCOPED_TRACE(c.label);
        UTF16String wide;
        ASSERT_EQ(UTF8ToUTF16(c.utf8, &wide), kVResultOK);
        EXPECT_EQ(wide, W(c.utf16));
        std::string narrow;
        ASSERT_EQ(UTF16ToUTF8(wide.c_str(), &narrow), kVResultOK);
        EXPECT_EQ(narrow, c.utf8);
    }
}

TEST(UTFConversion, RefusesMalformedUTF16) {
    const std::u16string cases[] = {
        {u'a', char16_t{0xD83C}},                                // high half at the end
        {char16_t{0xD83C}, u'a'},                                // high half before a plain unit
        {char16_t{0xDFB5}, u'a'},                                // low half alone
        {char16_t{0xDFB5}, char16_t{0xD83C}},                    // halves reversed
        {char16_t{0xD83C}, char16_t{0xD83C}, char16_t{0xDFB5}},  // doubled high half
    };
    for (const std::u16string& c : cases) {
        SCOPED_TRACE(Describe(W(c)));
        std::string out = "previous";
        EXPECT_EQ(UTF16ToUTF8(W(c).c_str(), &out), kVResultBadValue);
        EXPECT_TRUE(out.empty());
    }
}

TEST(UTFConversion, RefusesMalformedUTF8) {
    const std::string cases[] = {
        "\x80",              // continuation without a lead
        "a\xC3",             // sequence cut at the end
        "\xE2\x82",          // sequence cut at the end
        "\xC3\x28",          // lead followed by a plain byte
        "\xC0\xAF",          // overlong two bytes
        "\xE0\x80\xAF",      // overlong three bytes
        "\xF0\x80\x80\xAF",  // overlong four bytes
        "\xED\xA0\x80",      // encoded high surrogate
        "\xED\xBF\xBF",      // encoded low surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "\xFF",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        UTF16String out = W(u"previous");
        EXPECT_EQ(UTF8ToUTF16(c, &out), kVResultBadValue);
        EXPECT_TRUE(out.empty());
    }
}

TEST(UTFConversion, RefusesNullArguments) {
    std::string narrow;
    UTF16String wide;
    EXPECT_EQ(UTF16ToUTF8(nullptr, &narrow), kVResultNullPointer);
    EXPECT_EQ(UTF16ToUTF8(W(u"a").c_str(), nullptr), kVResultNullPointer);
    EXPECT_EQ(UTF8ToUTF16("a", nullptr), kVResultNullPointer);
}

}  // namespace
}  // namespace Corvel
