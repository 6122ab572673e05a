// The string service's catalogue: arbitrary contents are loaded (all or nothing, as a
// model of the line format decides), then keys taken from the contents and from the
// input are looked up through LoadString with small capacities behind which guard
// units must stay untouched, and through GetString.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "corvel/VResultCodes.h"
#include "runtime/ReferenceHost.h"

using Corvel::UTF16Char;
using Corvel::UTF16String;
using Corvel::Runtime::StringService;

namespace {

constexpr UTF16Char kGuardUnit = 0xA5A5;

// What a catalogue holds after loading, by the documented format: at most the size
// bound, a leading byte-order mark skipped, "key=text" lines, blank lines and lines
// starting with '#' skipped, keys starting with "$$$/", no NUL in a line, texts without
// '=' in well-formed UTF-8, a trailing CR dropped, a later line winning. nullopt: refused.
std::optional<std::map<std::string, UTF16String>> ModelCatalogue(std::string_view contents) {
    if (contents.size() > Corvel::Runtime::kMaxCatalogueBytes) return std::nullopt;
    if (contents.substr(0, 3) == "\xEF\xBB\xBF") contents.remove_prefix(3);
    std::map<std::string, UTF16String> entries;
    std::size_t start = 0;
    while (start <= contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string_view::npos) end = contents.size();
        std::string_view line = contents.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        if (line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        if (key.substr(0, 4) != "$$$/") return std::nullopt;
        if (line.find('\0') != std::string_view::npos) return std::nullopt;
        if (line.find('=', equals + 1) != std::string_view::npos) return std::nullopt;
        const auto points = FuzzSupport::DecodeUTF8(line.substr(equals + 1));
        if (!points) return std::nullopt;
        entries[std::string(key)] = FuzzSupport::ToUnits(*points);
    }
    return entries;
}

// The text the service owes for a key: the catalogue's, by the part before the first
// '=', else the default text after it, else nothing.
UTF16String Expected(const std::map<std::string, UTF16String>& catalogue, const char* key) {
    const std::string_view whole(key);
    const auto found = catalogue.find(std::string(whole.substr(0, whole.find('='))));
    if (found != catalogue.end()) return found->second;
    const std::size_t equals = whole.find('=');
    if (equals == std::string_view::npos) return {};
    return Corvel::Runtime::ToUTF16(whole.substr(equals + 1));
}

// Drops the service's last reference however the input ends.
struct ServiceHolder {
    StringService* service = new StringService();
    ~ServiceHolder() { service->DropServiceRef(); }
};

void CheckKey(StringService& service, const std::map<std::string, UTF16String>& catalogue,
              const std::string& key, std::uint32_t capacity) {
    const UTF16String expected = Expected(catalogue, key.c_str());
    const auto expectedLength = static_cast<std::uint32_t>(expected.size());

    FUZZ_CHECK(service.GetString(key.c_str()) == expected, "GetString of " + key);

    std::uint32_t length = capacity;  // a null buffer ignores the count on entry
    FUZZ_CHECK(service.LoadString(key.c_str(), nullptr, &length) == Corvel::kVResultOK);
    FUZZ_CHECK(length == expectedLength, "length of " + key);

    // The capacity excludes the terminator: room for capacity + 1 units.
    FuzzSupport::GuardedBuffer<UTF16Char> buffer(std::size_t{capacity} + 1, kGuardUnit);
    length = capacity;
    FUZZ_CHECK(service.LoadString(key.c_str(), buffer.Data(), &length) == Corvel::kVResultOK);
    FUZZ_CHECK(buffer.GuardIntact(),
               "LoadString wrote past a capacity of " + std::to_string(capacity));
    FUZZ_CHECK(length == expectedLength, "full length after a short buffer");
    const std::uint32_t stored = capacity < expectedLength ? capacity : expectedLength;
    for (std::uint32_t i = 0; i < stored; ++i) FUZZ_CHECK(buffer[i] == expected[i]);
    FUZZ_CHECK(buffer[stored] == 0, "no terminator");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    ServiceHolder holder;
    StringService& service = *holder.service;

    // One or two catalogues, layered: a refused one must change nothing.
    std::map<std::string, UTF16String> catalogue;
    std::vector<std::string> lines;
    const int loads = 1 + (data.ConsumeIntegral<std::uint8_t>() & 1);
    for (int load = 0; load < loads; ++load) {
        const std::string contents = data.ConsumeRandomLengthString(4096);
        std::string error;
        const bool loaded = service.LoadCatalogue(contents, &error);
        const auto model = ModelCatalogue(contents);
        FUZZ_CHECK(loaded == model.has_value(),
                   loaded ? "accepted a malformed catalogue" : "refused: " + error);
        FUZZ_CHECK(loaded || !error.empty(), "refused without a message");
        if (model) {
            for (const auto& [key, text] : *model) catalogue[key] = text;
        }
        // Keys as lines name them, for the lookups below.
        std::size_t start = 0;
        while (start < contents.size()) {
            std::size_t end = contents.find('\n', start);
            if (end == std::string::npos) end = contents.size();
            lines.push_back(contents.substr(start, end - start));
            start = end + 1;
        }
    }

    // Lookups: a line of the catalogue (its key, with or without its text as the
    // default), or a key from the input; each with a small capacity.
    const int lookups = data.ConsumeIntegralInRange<int>(1, 12);
    for (int i = 0; i < lookups && data.remaining_bytes() > 0; ++i) {
        const std::uint8_t kind = data.ConsumeIntegral<std::uint8_t>();
        std::string key;
        if (!lines.empty() && kind < 160) {
            key = lines[data.ConsumeIntegralInRange<std::size_t>(0, lines.size() - 1)];
            if (kind & 1) key = key.substr(0, key.find('='));
            if (kind & 2) key += "=Default";
        } else {
            key = data.ConsumeRandomLengthString(64);
        }
        key = key.substr(0, key.find('\0'));  // keys are C strings
        const std::uint32_t capacity = data.ConsumeIntegralInRange<std::uint32_t>(0, 9);
        CheckKey(service, catalogue, key, capacity);
    }

    std::uint32_t length = 0;
    FUZZ_CHECK(service.LoadString("$$$/a=b", nullptr, nullptr) == Corvel::kVResultNullPointer);
    FUZZ_CHECK(service.LoadString(nullptr, nullptr, &length) == Corvel::kVResultOK && length == 0);
    return 0;
}
