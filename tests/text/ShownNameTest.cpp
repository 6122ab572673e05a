// File names as pcmhost shows them: control characters escaped in lines, and the bytes
// of a name that is no UTF-8 kept for JSON.
#include <gtest/gtest.h>

#include <string>

#include "core/ShownName.h"

namespace PcmHost {
namespace {

TEST(ShownNameTest, EscapesControlCharactersAndNothingElse) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // Octal escapes work byte by byte, so U+009B, a control character of two bytes, becomes
    // \302\233, while U+00A0 next to that range stays. The explicit length 8 keeps the text after
    // the NUL. Backslashes stay single, so shown text cannot be turned back into the name for
    // certain.
    for (const Case& c :
         {Case{"take 1.wav", "take 1.wav"}, Case{"a\nb", "a\\nb"},
          Case{"\t\r\a\b\v\f", "\\t\\r\\a\\b\\v\\f"}, Case{"\x1b[2J", "\\033[2J"},
          Case{std::string("nul\0.wav", 8), "nul\\000.wav"}, Case{"del\x7f", "del\\177"},
          Case{"csi\xc2\x9b"
               "2J",
               "csi\\302\\2332J"},
          Case{"caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac"},
          Case{"not utf-8 \xff\xc2", "not utf-8 \xff\xc2"},
          Case{"back\\slash \"quoted\"", "back\\slash \"quoted\""}}) {
        EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
        EXPECT_EQ(HasControls(c.text), c.shown != c.text) << c.shown;
    }
}

TEST(ShownNameTest, KeepsTheBytesOfANameThatIsNoUtf8) {
    struct Case {
        std::string name;
        bool utf8;
    };
    // The refused names include overlong forms (C0 AF), a surrogate (ED A0 80) and cut sequences.
    // F4 8F BF BF is U+10FFFF, the last code point; F4 90 80 80 is one past it.
    for (const Case& c :
         {Case{"", true}, Case{"take.wav", true}, Case{"caf\xc3\xa9", true},
          Case{"\xe2\x82\xac \xf0\x9f\x8e\xb5", true}, Case{"\xf4\x8f\xbf\xbf", true},
          Case{"\xff", false}, Case{"\xc3", false}, Case{"\xc0\xaf", false},
          Case{"\xe0\x80\xaf", false}, Case{"\xed\xa0\x80", false}, Case{"\xf4\x90\x80\x80", false},
          Case{"\x80", false}, Case{"\xe2\x82", false}}) {
        EXPECT_EQ(IsUtf8(c.name), c.utf8) << ::testing::PrintToString(c.name);
        EXPECT_EQ(HexUnlessUtf8(c.name).empty(), c.utf8);
    }
    // One bad byte puts the whole name in hex, two digits a byte, so 0x01 keeps its leading zero.
    EXPECT_EQ(HexUnlessUtf8("a\xff/\x01"), "61ff2f01");
}

}  // namespace
}  // namespace PcmHost
