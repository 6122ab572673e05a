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

// A fresh folder under the test's temporary directory, removed with its content.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = ::testing::TempDir() + "foundation-XXXXXX";
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot create a scratch folder";
        root = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return root; }
    // The path of name inside the folder, as the UTF-16 text a host hands over.
    UTF16String WidePath(std::u16string_view name) const {
        return W(std::u16string(root.u16string()) + u"/" + std::u16string(name));
    }

private:
    std::filesystem::path root;
};

inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Installs a write function for one test and puts the previous one back.
class ScopedWriteFunction {
public:
    explicit ScopedWriteFunction(FileIOHooks::WriteFunction function)
        : previous(FileIOHooks::SetWriteFunction(function)) {}
    ~ScopedWriteFunction() { FileIOHooks::SetWriteFunction(previous); }
    ScopedWriteFunction(const ScopedWriteFunction&) = delete;
    ScopedWriteFunction& operator=(const ScopedWriteFunction&) = delete;

private:
    FileIOHooks::WriteFunction previous;
};

}  // namespace Corvel::Testing
