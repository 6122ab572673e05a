// Text conversion and file names. The input is read three ways: as UTF-16 units and as
// UTF-8 bytes, each converted to the other form and back (well-formed text must come
// back exactly, malformed text must be refused with an empty result), and as a file
// name that a file port opens inside a private directory: the open is refused or
// creates exactly that file there. Names with '/' or ".." are skipped, so the fuzzer
// never writes outside the directory.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "corvel/VResultCodes.h"
#include "orxfoundation/FilePort.h"
#include "orxfoundation/PathUtilities.h"
#include "orxfoundation/StringUtils.h"

using Corvel::UTF16Char;
using Corvel::UTF16String;
using Corvel::VResult;
namespace StringUtils = Corvel::StringUtils;

namespace {

FuzzSupport::TempDir* directory = nullptr;

UTF16String UnitsOf(const std::uint8_t* bytes, std::size_t size) {
    UTF16String units;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<UTF16Char>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;  // the text ends at its terminator
        units.push_back(unit);
    }
    return units;
}

void CheckUTF16RoundTrip(const UTF16String& units) {
    std::string utf8 = "not cleared";
    const VResult result = StringUtils::UTF16ToUTF8(units.c_str(), &utf8);
    if (!FuzzSupport::WellFormedUTF16(units)) {
        FUZZ_CHECK(result == Corvel::kVResultBadValue, FuzzSupport::Hex(result));
        FUZZ_CHECK(utf8.empty());
        return;
    }
    FUZZ_CHECK(result == Corvel::kVResultOK, FuzzSupport::Hex(result));
    const auto points = FuzzSupport::DecodeUTF8(utf8);
    FUZZ_CHECK(points.has_value(), "UTF16ToUTF8 produced malformed UTF-8");
    FUZZ_CHECK(FuzzSupport::ToUnits(*points) == units, "UTF-8 does not decode to the input");
    UTF16String back;
    FUZZ_CHECK(StringUtils::UTF8ToUTF16(utf8, &back) == Corvel::kVResultOK);
    FUZZ_CHECK(back == units, "UTF-16 round trip changed the text");
}

void CheckUTF8RoundTrip(std::string_view utf8) {
    UTF16String units(3, u'?');  // must be cleared by a refusal
    const VResult result = StringUtils::UTF8ToUTF16(utf8, &units);
    const auto points = FuzzSupport::DecodeUTF8(utf8);
    if (!points) {
        FUZZ_CHECK(result == Corvel::kVResultBadValue, FuzzSupport::Hex(result));
        FUZZ_CHECK(units.empty());
        return;
    }
    FUZZ_CHECK(result == Corvel::kVResultOK, FuzzSupport::Hex(result));
    FUZZ_CHECK(units == FuzzSupport::ToUnits(*points), "decoded differently from the model");
    // The way back reads a null-terminated text: compare up to the first NUL.
    std::string back = "not cleared";
    FUZZ_CHECK(StringUtils::UTF16ToUTF8(units.c_str(), &back) == Corvel::kVResultOK);
    FUZZ_CHECK(back == std::string(utf8.substr(0, utf8.find('\0'))), "UTF-8 round trip changed");
}

bool Escapes(const UTF16String& name) {
    static constexpr UTF16Char kParent[] = {'.', '.', 0};
    return name.find(u'/') != UTF16String::npos || name.find(kParent) != UTF16String::npos;
}

void CheckExtension(const UTF16String& path) {
    const UTF16String extension = Corvel::PathUtilities::ORXGetFileExtension(path.c_str());
    UTF16String stripped = path;
    Corvel::PathUtilities::RemoveExtension(stripped);
    FUZZ_CHECK(stripped + extension == path, "extension and remainder do not make the path");
    if (!extension.empty()) {
        FUZZ_CHECK(extension[0] == u'.', "extension without its dot");
        FUZZ_CHECK(extension.find(u'/') == UTF16String::npos, "extension reaches into a folder");
    }
}

void CheckOpen(const UTF16String& name) {
    if (Escapes(name)) return;
    UTF16String path;
    FUZZ_CHECK(StringUtils::UTF8ToUTF16(directory->Path(), &path) == Corvel::kVResultOK);
    path += u'/';
    path += name;
    CheckExtension(path);

    Corvel::CFilePort port(Corvel::kFilePortAccessWrite, 0);
    const VResult result = port.Open(path.c_str());
    if (!FuzzSupport::WellFormedUTF16(name)) {
        FUZZ_CHECK(result == Corvel::kVResultBadValue, FuzzSupport::Hex(result));
        FUZZ_CHECK(!port.IsOpen());
        FUZZ_CHECK(directory->Entries().empty(), "a refused name left a file");
        return;
    }
    std::string native;
    FUZZ_CHECK(StringUtils::UTF16ToUTF8(name.c_str(), &native) == Corvel::kVResultOK);
    if (result != Corvel::kVResultOK) {
        // Names the file system refuses (too long, a directory): an I/O error, no file.
        FUZZ_CHECK(result == Corvel::kVResultIOError, FuzzSupport::Hex(result));
        FUZZ_CHECK(!port.IsOpen() && port.LastError() != 0);
        FUZZ_CHECK(directory->Entries().empty(), "a failed open left a file");
        return;
    }
    FUZZ_CHECK(port.IsOpen());
    // One port is one file.
    FUZZ_CHECK(port.Open(path.c_str()) == Corvel::kVResultFailed);
    const auto entries = directory->Entries();
    FUZZ_CHECK(entries.size() == 1 && entries[0] == native, "the file is not where it was named");
    static constexpr char kBytes[] = "RIFF";
    FUZZ_CHECK(port.WriteAll(kBytes, 4) == Corvel::kVResultOK);
    FUZZ_CHECK(port.Close() == Corvel::kVResultOK);
    struct stat status {};
    FUZZ_CHECK(::stat((directory->Path() + "/" + native).c_str(), &status) == 0);
    FUZZ_CHECK(S_ISREG(status.st_mode) && status.st_size == 4);
    directory->Clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    directory = new FuzzSupport::TempDir();
    std::atexit([] { delete directory; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = bytes[0];
    ++bytes;
    --size;

    const UTF16String units = UnitsOf(bytes, size);
    CheckUTF16RoundTrip(units);
    const std::string_view utf8(reinterpret_cast<const char*>(bytes), size);
    CheckUTF8RoundTrip(utf8);

    // The file name: the input's UTF-16 units as they are (possibly malformed), or its
    // bytes read as UTF-8 when they are well-formed.
    UTF16String name;
    if (mode & 1) {
        name = units;
    } else if (StringUtils::UTF8ToUTF16(utf8, &name) != Corvel::kVResultOK) {
        return 0;
    }
    const std::size_t terminator = name.find(u'\0');
    if (terminator != UTF16String::npos) name.resize(terminator);
    if (name.size() > 300) name.resize(300);
    CheckOpen(name);

    if (mode == 0xFF) {
        // Refusals that need no name.
        Corvel::CFilePort port(Corvel::kFilePortAccessWrite, 0);
        FUZZ_CHECK(port.Open(nullptr) == Corvel::kVResultNullPointer);
        Corvel::CFilePort reader(2, 0);
        static constexpr UTF16Char kName[] = {'x', 0};
        FUZZ_CHECK(reader.Open(kName) == Corvel::kVResultNotSupported);
        std::string out;
        FUZZ_CHECK(StringUtils::UTF16ToUTF8(nullptr, &out) == Corvel::kVResultNullPointer);
        FUZZ_CHECK(StringUtils::UTF8ToUTF16(utf8, nullptr) == Corvel::kVResultNullPointer);
    }
    return 0;
}
