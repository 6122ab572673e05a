// Helpers shared by the foundation tests: UTF-16 literals, a scratch folder, file
// contents, and a scoped replacement of the ports' write function.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "corvel/VTypes.h"
#include "TestFiles.h"
#include "orxfoundation/FileIOHooks.h"

namespace Corvel::Testing {

inline UTF16String W(std::u16string_view text) { return UTF16String(text.begin(), text.end()); }

// Readable and exact: ASCII as it is, every other unit as \u{XXXX}.
inline std::string Describe(const UTF16String& text) {
    std::string shown;
    for (UTF16Char unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            shown.push_back(static_cast<char>(unit));
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(unit));
            shown += escaped;
        }
    }
    return shown;
}

}  // namespace Corvel::Testing
