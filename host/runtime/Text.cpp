#include <cstddef>

#include "orxfoundation/StringUtils.h"
#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

constexpr UTF16Char kReplacementCharacter = 0xFFFD;
constexpr const char* kReplacementUTF8 = "\xEF\xBF\xBD";

bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes that a sequence starting with lead claims; 1 for a byte that cannot start one.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

bool IsHighSurrogate(UTF16Char unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(UTF16Char unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// The foundation refuses malformed text as a whole; host code and tests would rather
// see what was readable, so only then is the text taken apart sequence by sequence and
// each sequence the foundation refuses becomes one U+FFFD.
UTF16String ToUTF16(std::string_view utf8) {
    UTF16String result;
    if (StringUtils::UTF8ToUTF16(utf8, &result) == kVResultOK) return result;

    result.clear();
    std::size_t position = 0;
    while (position < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[position]);
        const std::size_t length = SequenceLength(lead);
        UTF16String piece;
        if (position + length <= utf8.size() &&
            StringUtils::UTF8ToUTF16(utf8.substr(position, length), &piece) == kVResultOK) {
            result += piece;
            position += length;
            continue;
        }
        // One replacement for the lead byte and the continuation bytes it claimed.
        result += kReplacementCharacter;
        std::size_t skipped = 1;
        while (skipped < length && position + skipped < utf8.size() &&
               IsContinuationByte(static_cast<unsigned char>(utf8[position + skipped]))) {
            ++skipped;
        }
        position += skipped;
    }
    return result;
}

std::string ToUTF8(const UTF16Char* text) {
    std::string result;
    if (text == nullptr) return result;
    if (StringUtils::UTF16ToUTF8(text, &result) == kVResultOK) return result;

    result.clear();
    for (const UTF16Char* unit = text; *unit != 0;) {
        const bool pair = IsHighSurrogate(unit[0]) && IsLowSurrogate(unit[1]);
        const UTF16Char piece[3] = {unit[0], pair ? unit[1] : UTF16Char{0}, 0};
        std::string converted;
        if (StringUtils::UTF16ToUTF8(piece, &converted) == kVResultOK) {
            result += converted;
        } else {
            result += kReplacementUTF8;
        }
        unit += pair ? 2 : 1;
    }
    return result;
}

std::string ToUTF8(const UTF16String& text) { return ToUTF8(text.c_str()); }

}  // namespace Corvel::Runtime
