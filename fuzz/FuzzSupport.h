// Helpers shared by the fuzz targets: a failed check aborts with a message (libFuzzer
// then saves the input), buffers with guard units behind their capacity, a private
// temporary directory, and an independent UTF-8 decoder to compare against.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvel/VTypes.h"

namespace FuzzSupport {

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s %s\n", file, line, condition, detail.c_str());
    std::abort();
}

#define FUZZ_CHECK(condition, ...)                                   \
    do {                                                             \
        if (!(condition))                                            \
            ::FuzzSupport::Fail(__FILE__, __LINE__, #condition,      \
                                ::FuzzSupport::Detail(__VA_ARGS__)); \
    } while (0)

inline std::string Detail() { return {}; }
inline std::string Detail(const std::string& text) { return "(" + text + ")"; }

inline std::string Hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// A buffer of `capacity` units followed by `kGuard` units of a fixed pattern, so that a
// write past the capacity is seen even where it would stay inside the allocation.
template <class Unit>
class GuardedBuffer {
public:
    static constexpr std::size_t kGuard = 8;

    GuardedBuffer(std::size_t capacity, Unit pattern)
        : units(capacity + kGuard, pattern), capacity(capacity), pattern(pattern) {}

    Unit* Data() { return units.data(); }
    std::size_t Capacity() const { return capacity; }
    Unit operator[](std::size_t i) const { return units[i]; }

    bool GuardIntact() const {
        for (std::size_t i = capacity; i < units.size(); ++i) {
            if (units[i] != pattern) return false;
        }
        return true;
    }

private:
    std::vector<Unit> units;
    std::size_t capacity;
    Unit pattern;
};

// A fresh directory under $TMPDIR (or /tmp), removed with its files at exit.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pcmfuzz.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path.assign(name.data());
    }
    ~TempDir() {
        Clear();
        ::rmdir(path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }

    // Names of the entries in the directory, "." and ".." left out.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            }
            ::closedir(dir);
        }
        return names;
    }

    // Removes every file in the directory (the targets create no subdirectories).
    void Clear() const {
        for (const std::string& name : Entries()) ::unlink((path + "/" + name).c_str());
    }

private:
    std::string path;
};

inline std::optional<std::string> ReadFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::string contents;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) contents.append(chunk, got);
    std::fclose(file);
    return contents;
}

// UTF-8 to code points by the well-formed byte sequences of Unicode's table 3-7, written
// independently of the foundation's decoder. nullopt for malformed input.
inline std::optional<std::vector<std::uint32_t>> DecodeUTF8(std::string_view text) {
    std::vector<std::uint32_t> points;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const auto in = [](unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    while (i < text.size()) {
        const unsigned char b0 = byte(i);
        if (b0 <= 0x7F) {
            points.push_back(b0);
            i += 1;
            continue;
        }
        std::size_t need;
        unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
        if (in(b0, 0xC2, 0xDF))
            need = 1;
        else if (b0 == 0xE0)
            need = 2, lo = 0xA0;
        else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF))
            need = 2;
        else if (b0 == 0xED)
            need = 2, hi = 0x9F;
        else if (b0 == 0xF0)
            need = 3, lo = 0x90;
        else if (in(b0, 0xF1, 0xF3))
            need = 3;
        else if (b0 == 0xF4)
            need = 3, hi = 0x8F;
        else
            return std::nullopt;
        if (i + need >= text.size()) return std::nullopt;  // the sequence is cut off
        if (!in(byte(i + 1), lo, hi)) return std::nullopt;
        for (std::size_t k = 2; k <= need; ++k) {
            if (!in(byte(i + k), 0x80, 0xBF)) return std::nullopt;
        }
        std::uint32_t point = b0 & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
        for (std::size_t k = 1; k <= need; ++k) point = (point << 6) | (byte(i + k) & 0x3F);
        points.push_back(point);
        i += need + 1;
    }
    return points;
}

inline Corvel::UTF16String ToUnits(const std::vector<std::uint32_t>& points) {
    Corvel::UTF16String units;
    for (std::uint32_t p : points) {
        if (p < 0x10000) {
            units.push_back(static_cast<Corvel::UTF16Char>(p));
        } else {
            p -= 0x10000;
            units.push_back(static_cast<Corvel::UTF16Char>(0xD800 + (p >> 10)));
            units.push_back(static_cast<Corvel::UTF16Char>(0xDC00 + (p & 0x3FF)));
        }
    }
    return units;
}

// True when the units hold no unpaired surrogate.
inline bool WellFormedUTF16(const Corvel::UTF16String& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unsigned u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace FuzzSupport
