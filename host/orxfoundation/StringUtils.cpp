#include "orxfoundation/StringUtils.h"

#include <array>
#include <cstdint>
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
struct Argument {
    bool present = false;
    std::array<UTF16Char, 10> digits{};  // 'u': decimal digits of a 32-bit value
    const UTF16Char* text = nullptr;     // 'w': borrowed text, or digits.data()
    std::uint32_t length = 0;
};

void RenderDecimal(std::uint32_t value, Argument& argument) {
    std::array<UTF16Char, 10> reversed{};
    std::uint32_t count = 0;
    do {
        reversed[count++] = static_cast<UTF16Char>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::uint32_t i = 0; i < count; ++i) argument.digits[i] = reversed[count - 1 - i];
    argument.text = argument.digits.data();
    argument.length = count;
}

// Reads exactly the arguments that argumentTypes names, stopping at the first letter
// it does not know: what follows an unknown letter has an unknown size, so reading on
// would misread the stack.
std::array<Argument, kMaxPlaceholders> ReadArguments(const char* argumentTypes,
                                                     va_list arguments) {
    std::array<Argument, kMaxPlaceholders> read{};
    if (!argumentTypes) return read;
    for (std::size_t i = 0; i < kMaxPlaceholders && argumentTypes[i] != '\0'; ++i) {
        Argument& argument = read[i];
        if (argumentTypes[i] == 'u') {
            RenderDecimal(va_arg(arguments, std::uint32_t), argument);
        } else if (argumentTypes[i] == 'w') {
            argument.text = va_arg(arguments, const UTF16Char*);
            argument.length = VWLen(argument.text);
        } else {
            break;
        }
        argument.present = true;
    }
    return read;
}

// Counts every character of the result and stores those that fit the capacity.
class BoundedWriter {
public:
    BoundedWriter(UTF16Char* out, std::uint64_t cap) : output(out), capacity(cap) {}

    void Append(const UTF16Char* text, std::uint64_t count) {
        if (output && written < capacity) {
            std::uint64_t room = capacity - written;
            std::uint64_t copied = count < room ? count : room;
            for (std::uint64_t i = 0; i < copied; ++i) output[written + i] = text[i];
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

void AppendCodePointUTF8(std::uint32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

void AppendCodePointUTF16(std::uint32_t codePoint, UTF16String& out) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<UTF16Char>(codePoint));
    } else {
        codePoint -= 0x10000;
        out.push_back(static_cast<UTF16Char>(0xD800 | (codePoint >> 10)));
        out.push_back(static_cast<UTF16Char>(0xDC00 | (codePoint & 0x3FF)));
    }
}

}  // namespace

UTF16String VAsciiToUTF16(const char* text) {
    UTF16String result;
    if (!text) return result;
    for (; *text != '\0'; ++text) result.push_back(static_cast<unsigned char>(*text));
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

    const std::array<Argument, kMaxPlaceholders> read = ReadArguments(argumentTypes, arguments);
    BoundedWriter writer(output, output ? *length : 0);

    const UTF16Char* literalStart = text;
    const UTF16Char* cursor = text;
    while (*cursor != 0) {
        if (*cursor == kPlaceholderMark && cursor[1] >= u'1' && cursor[1] <= u'9') {
            const Argument& argument = read[cursor[1] - u'1'];
            if (argument.present) {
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
    UTF16String result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::uint32_t codePoint = 0;
        std::size_t trailing = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            result.push_back(lead);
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
        AppendCodePointUTF16(codePoint, result);
        i += trailing + 1;
    }
    *out = std::move(result);
    return kVResultOK;
}

VResult UTF16ToUTF8(const UTF16Char* text, std::string* out) {
    if (!out) return kVResultNullPointer;
    out->clear();
    if (!text) return kVResultNullPointer;
    std::string result;
    for (std::size_t i = 0; text[i] != 0; ++i) {
        std::uint32_t unit = text[i];
        if (IsHighSurrogate(unit)) {
            const std::uint32_t low = text[i + 1];
            if (!IsLowSurrogate(low)) return kVResultBadValue;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (IsLowSurrogate(unit)) {
            return kVResultBadValue;
        }
        AppendCodePointUTF8(unit, result);
    }
    *out = std::move(result);
    return kVResultOK;
}

}  // namespace Corvel::StringUtils
