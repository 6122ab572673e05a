#include "orxfoundation/StringUtils.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "corvel/VResultCodes.h"

namespace Corvel::StringUtils {

namespace {

constexpr UTF16Char kPlaceholderMark = u'^';
constexpr std::size_t kMaxPlaceholders = 9;

constexpr bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One argument, read from the va_list before any placeholder is looked at, so that
// the text may name them in any order and more than once.
// Left uninitialised: ReadArguments sets every member of those it reads before
// anything reads them, and clearing nine of them per line showed up in the progress
// line's profile.
struct Argument {
    // 'u': decimal digits of a 32-bit value.
    std::array<UTF16Char, 10> digits;
    const UTF16Char* text;  // 'w': borrowed text, or within digits
    std::uint32_t length;
};

// Digits from the last one backwards, two per division, so the text ends where the
// array does and needs no reversing.
void RenderDecimal(std::uint32_t value, Argument& argument) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    std::size_t start = argument.digits.size();
    while (value >= 100) {
        const std::uint32_t pair = value % 100;
        value /= 100;
        argument.digits[--start] = static_cast<UTF16Char>(kPairs[2 * pair + 1]);
        argument.digits[--start] = static_cast<UTF16Char>(kPairs[2 * pair]);
    }
    if (value >= 10) {
        argument.digits[--start] = static_cast<UTF16Char>(kPairs[2 * value + 1]);
        argument.digits[--start] = static_cast<UTF16Char>(kPairs[2 * value]);
    } else {
        argument.digits[--start] = static_cast<UTF16Char>(u'0' + value);
    }
    argument.text = argument.digits.data() + start;
    argument.length = static_cast<std::uint32_t>(argument.digits.size() - start);
}

// The arguments that argumentTypes names, in order; a placeholder at or past count has
// no argument.
struct Arguments {
    std::size_t count = 0;
    std::array<Argument, kMaxPlaceholders> values;  // only the first count are set
};

// Reads exactly the arguments that argumentTypes names, stopping at the first letter
// it does not know: what follows an unknown letter has an unknown size, so reading on
// would misread the stack.
void ReadArguments(const char* argumentTypes, va_list arguments, Arguments& read) {
    if (!argumentTypes) return;
    for (std::size_t i = 0; i < kMaxPlaceholders && argumentTypes[i] != '\0'; ++i) {
        Argument& argument = read.values[i];
        if (argumentTypes[i] == 'u') {
            RenderDecimal(va_arg(arguments, std::uint32_t), argument);
        } else if (argumentTypes[i] == 'w') {
            argument.text = va_arg(arguments, const UTF16Char*);
            argument.length = VWLen(argument.text);
        } else {
            break;
        }
        read.count = i + 1;
    }
}

// Counts every character of the result and stores those that fit the capacity.
class BoundedWriter {
public:
    BoundedWriter(UTF16Char* out, std::uint64_t cap) : output(out), capacity(cap) {}

    void Append(const UTF16Char* text, std::uint64_t count) {
        if (output && written < capacity) {
            std::uint64_t room = capacity - written;
            std::uint64_t copied = count < room ? count : room;
            std::copy_n(text, copied, output + written);
            written += copied;
        }
        total += count;
    }

    // Terminates the stored part. A cut that would leave the first half of a
    // surrogate pair at the end drops it rather than hand out malformed text.
    void Terminate() {
        if (!output) return;
        if (total > written && written > 0 && IsHighSurrogate(output[written - 1])) --written;
        output[written] = 0;
    }

    std::uint64_t Total() const { return total; }

private:
    UTF16Char* output;
    std::uint64_t capacity;
    std::uint64_t written = 0;
    std::uint64_t total = 0;
};

// The appenders write through a cursor into room that the caller sized from the
// input's length, so that a conversion costs no capacity check per character.
char* AppendCodePointUTF8(std::uint32_t codePoint, char* out) {
    if (codePoint < 0x80) {
        *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

UTF16Char* AppendCodePointUTF16(std::uint32_t codePoint, UTF16Char* out) {
    if (codePoint < 0x10000) {
        *out++ = static_cast<UTF16Char>(codePoint);
    } else {
        codePoint -= 0x10000;
        *out++ = static_cast<UTF16Char>(0xD800 | (codePoint >> 10));
        *out++ = static_cast<UTF16Char>(0xDC00 | (codePoint & 0x3FF));
    }
    return out;
}

}  // namespace

UTF16String VAsciiToUTF16(const char* text) {
    UTF16String result;
    if (!text) return result;
    result.resize(std::strlen(text));
    for (UTF16Char& unit : result) unit = static_cast<unsigned char>(*text++);
    return result;
}

std::uint32_t VWLen(const UTF16Char* text) {
    if (!text) return 0;
    std::uint32_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

UTF16Char* VWCopy(UTF16Char* destination, const UTF16Char* source, std::uint32_t count) {
    if (!destination) return destination;
    // A null source copies as an empty text, so the destination is always terminated.
    std::uint32_t i = 0;
    if (source) {
        for (; (count == 0 || i < count) && source[i] != 0; ++i) destination[i] = source[i];
    }
    destination[i] = 0;
    return destination;
}

VResult VVarArgsReplace(const UTF16Char* text, UTF16Char* output, std::uint32_t* length,
                        const char* argumentTypes, va_list arguments) {
    if (!text || !length) return kVResultNullPointer;

    Arguments read;
    ReadArguments(argumentTypes, arguments, read);
    BoundedWriter writer(output, output ? *length : 0);

    const UTF16Char* literalStart = text;
    const UTF16Char* cursor = text;
    while (*cursor != 0) {
        // Literal text up to the next mark, in a loop of its own.
        while (*cursor != kPlaceholderMark && *cursor != 0) ++cursor;
        if (*cursor == 0) break;
        if (cursor[1] >= u'1' && cursor[1] <= u'9') {
            const auto index = static_cast<std::size_t>(cursor[1] - u'1');
            if (index < read.count) {
                const Argument& argument = read.values[index];
                writer.Append(literalStart, static_cast<std::uint64_t>(cursor - literalStart));
                writer.Append(argument.text, argument.length);
                cursor += 2;
                literalStart = cursor;
                continue;
            }
        }
        ++cursor;
    }
    writer.Append(literalStart, static_cast<std::uint64_t>(cursor - literalStart));
    writer.Terminate();

    // A length the caller cannot hold in its 32-bit count is refused rather than wrapped.
    if (writer.Total() >= std::numeric_limits<std::uint32_t>::max()) return kVResultBadValue;
    *length = static_cast<std::uint32_t>(writer.Total());
    return kVResultOK;
}

VResult UTF8ToUTF16(std::string_view text, UTF16String* out) {
    if (!out) return kVResultNullPointer;
    out->clear();
    // No text has more UTF-16 units than UTF-8 bytes.
    UTF16String result(text.size(), 0);
    UTF16Char* cursor = result.data();
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII, all there is in most texts, eight bytes to a test.
        while (text.size() - i >= 8) {
            std::uint64_t block;
            std::memcpy(&block, text.data() + i, sizeof block);
            if ((block & 0x8080808080808080u) != 0) break;
#pragma GCC unroll 8
            for (std::size_t k = 0; k < 8; ++k) cursor[k] = static_cast<unsigned char>(text[i + k]);
            cursor += 8;
            i += 8;
        }
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
            *cursor++ = static_cast<unsigned char>(text[i++]);
        }
        if (i == text.size()) break;
        const auto lead = static_cast<unsigned char>(text[i]);
        std::uint32_t codePoint = 0;
        std::size_t trailing = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            *cursor++ = lead;
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            codePoint = lead & 0x1Fu;
            trailing = 1;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            codePoint = lead & 0x0Fu;
            trailing = 2;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            codePoint = lead & 0x07u;
            trailing = 3;
            minimum = 0x10000;
        } else {
            // Stray continuation bytes, the always-overlong C0/C1 and leads past U+10FFFF.
            return kVResultBadValue;
        }
        if (text.size() - i - 1 < trailing) return kVResultBadValue;
        for (std::size_t k = 1; k <= trailing; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return kVResultBadValue;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || IsHighSurrogate(codePoint) ||
            IsLowSurrogate(codePoint)) {
            return kVResultBadValue;
        }
        cursor = AppendCodePointUTF16(codePoint, cursor);
        i += trailing + 1;
    }
    result.resize(static_cast<std::size_t>(cursor - result.data()));
    *out = std::move(result);
    return kVResultOK;
}

VResult UTF16ToUTF8(const UTF16Char* text, std::string* out) {
    if (!out) return kVResultNullPointer;
    out->clear();
    if (!text) return kVResultNullPointer;
    // No UTF-16 unit takes more than three UTF-8 bytes (a pair of them takes four).
    std::size_t units = 0;
    while (text[units] != 0) ++units;
    std::string result(3 * units, '\0');
    char* cursor = result.data();
    for (std::size_t i = 0; text[i] != 0; ++i) {
        std::uint32_t unit = text[i];
        if (unit < 0x80) {
            *cursor++ = static_cast<char>(unit);
            continue;
        }
        if (IsHighSurrogate(unit)) {
            const std::uint32_t low = text[i + 1];
            if (!IsLowSurrogate(low)) return kVResultBadValue;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (IsLowSurrogate(unit)) {
            return kVResultBadValue;
        }
        cursor = AppendCodePointUTF8(unit, cursor);
    }
    result.resize(static_cast<std::size_t>(cursor - result.data()));
    *out = std::move(result);
    return kVResultOK;
}

}  // namespace Corvel::StringUtils
