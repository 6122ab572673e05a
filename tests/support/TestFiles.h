// Files for tests: a scratch folder removed with its content, reading a file whole,
// and a scoped replacement of the file ports' write function.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

// A fresh folder under the test's temporary directory, removed with its content.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& prefix = "pcmaudio") {
        std::string pattern = ::testing::TempDir() + prefix + "-XXXXXX";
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
    std::filesystem::path File(const std::string& name) const { return root / name; }
    // The path of name inside the folder, as the UTF-16 text a host hands over.
    UTF16String WidePath(std::u16string_view name) const {
        const std::u16string path = root.u16string() + u"/" + std::u16string(name);
        return UTF16String(path.begin(), path.end());
    }

private:
    std::filesystem::path root;
};

inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Installs a write function for every file port while in scope.
class ScopedWriteFunction {
public:
    explicit ScopedWriteFunction(FileIOHooks::WriteFunction function)
        : previous(FileIOHooks::SetWriteFunction(function)) {}
    ~ScopedWriteFunction() { Restore(); }
    void Restore() {
        if (active) FileIOHooks::SetWriteFunction(previous);
        active = false;
    }
    ScopedWriteFunction(const ScopedWriteFunction&) = delete;
    ScopedWriteFunction& operator=(const ScopedWriteFunction&) = delete;

private:
    FileIOHooks::WriteFunction previous;
    bool active = true;
};

}  // namespace Corvel::Testing
