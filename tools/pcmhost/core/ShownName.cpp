#include "core/ShownName.h"

#include <cstdint>

namespace PcmHost {

namespace {

void AppendOctal(std::string& out, unsigned char byte) {
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

// C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F in UTF-8.
bool StartsC1(std::string_view text, std::size_t index) {
    return static_cast<unsigned char>(text[index]) == 0xC2 && index + 1 < text.size() &&
           (static_cast<unsigned char>(text[index + 1]) & 0xE0) == 0x80;
}

bool IsC0OrDelete(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

bool HasControls(std::string_view text) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (IsC0OrDelete(static_cast<unsigned char>(text[index])) || StartsC1(text, index))
            return true;
    }
    return false;
}

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (StartsC1(text, index)) {
            AppendOctal(out, byte);
            AppendOctal(out, static_cast<unsigned char>(text[++index]));
            continue;
        }
        if (!IsC0OrDelete(byte)) {
            out += static_cast<char>(byte);
            continue;
        }
        switch (byte) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        default: AppendOctal(out, byte);
        }
    }
    return out;
}

bool IsUtf8(std::string_view name) {
    std::size_t index = 0;
    while (index < name.size()) {
        const auto lead = static_cast<unsigned char>(name[index]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++index;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        if (name.size() - index < length) return false;
        for (std::size_t next = 1; next < length; ++next) {
            const auto byte = static_cast<unsigned char>(name[index + next]);
            if ((byte & 0xC0) != 0x80) return false;
            point = point << 6 | (byte & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and points past U+10FFFF are no UTF-8.
        const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (point < least || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return false;
        index += length;
    }
    return true;
}

std::string HexUnlessUtf8(std::string_view name) {
    if (IsUtf8(name)) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(name.size() * 2);
    for (const char character : name) {
        const auto byte = static_cast<unsigned char>(character);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

}  // namespace PcmHost
