// UTF-8 <-> UTF-16 for host code: exact for valid text, U+FFFD only where malformed.
#include <gtest/gtest.h>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

TEST(TextTest, ValidTextRoundTrips) {
    const char* samples[] = {"", "PCM Audio", "Fr\xC3\xA9quence", "\xE2\x82\xAC 5",
                             "\xF0\x9F\x8E\xB5 note"};
    for (const char* sample : samples) EXPECT_EQ(ToUTF8(ToUTF16(sample)), sample) << sample;

    EXPECT_EQ(ToUTF16("\xF0\x9F\x8E\xB5"), (UTF16String{0xD83C, 0xDFB5}));
    EXPECT_EQ(ToUTF8(static_cast<const UTF16Char*>(nullptr)), "");
}

TEST(TextTest, OnlyMalformedSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string_view utf8;
        UTF16String expected;
    };
    const Case cases[] = {
        {"a\xFF"
         "b",
         {'a', 0xFFFD, 'b'}},
        {"\xE2\x82"
         "A",
         {0xFFFD, 'A'}},                                 // truncated three-byte sequence
        {"ok\xC3", {'o', 'k', 0xFFFD}},                  // cut off at the end
        {"\xC3\xA9\x80\xC3\xA9", {0xE9, 0xFFFD, 0xE9}},  // stray continuation byte
    };
    for (const Case& c : cases) EXPECT_EQ(ToUTF16(c.utf8), c.expected);

    const UTF16Char loneSurrogates[] = {'a', 0xD800, 'b', 0xDC00, 0xE9, 0xD83C, 0xDFB5, 0};
    EXPECT_EQ(ToUTF8(loneSurrogates),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xC3\xA9\xF0\x9F\x8E\xB5");
}

}  // namespace
}  // namespace Corvel::Runtime
