// Lines of a label and its value, the values in one column: as wide as the longest
// label in the language shown needs, and never narrower than the English layout's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace PcmHost {

// Characters, not bytes, of UTF-8 text: what a terminal gives it.
inline std::size_t TextWidth(const std::string& text) {
    std::size_t width = 0;
    for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

// text with spaces after it to width characters, as printf's %-Ns does for ASCII.
inline std::string PadRight(std::string text, std::size_t width) {
    const std::size_t shown = TextWidth(text);
    if (shown < width) text.append(width - shown, ' ');
    return text;
}

using Field = std::pair<std::string, std::string>;  // label (with its colon), value

// The column where the values of fields start: at least minimumColumn, and one space
// after the longest label.
inline std::size_t ValueColumn(const std::vector<Field>& fields, std::size_t minimumColumn) {
    std::size_t column = minimumColumn;
    for (const Field& field : fields) column = std::max(column, TextWidth(field.first) + 1);
    return column;
}

inline void PrintField(const Field& field, std::size_t column) {
    std::printf("%s%s\n", PadRight(field.first, column).c_str(), field.second.c_str());
}

}  // namespace PcmHost
