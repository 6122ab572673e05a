#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "orxfoundation/StringUtils.h"
#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

constexpr std::string_view kKeyStart = "$$$/";

// Keys come from a fixed set in practice; the bound only keeps a caller that invents
// keys without end from growing the cache without end.
constexpr std::size_t kMaxCachedAnswers = 4096;

// The catalogue is keyed by the part of a localisation key before its default text.
std::string_view CatalogueKey(std::string_view key) { return key.substr(0, key.find('=')); }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

StringService::StringService() = default;
StringService::~StringService() = default;

// All or nothing: a catalogue with one bad line is refused whole, so that a host never
// runs with half of its translations.
bool StringService::LoadCatalogue(std::string_view contents, std::string* error) {
    if (contents.size() > kMaxCatalogueBytes) {
        if (error) {
            *error = "larger than " + std::to_string(kMaxCatalogueBytes) + " bytes";
        }
        return false;
    }
    // Editors that save UTF-8 with a byte-order mark put it before the first key.
    if (contents.starts_with(kByteOrderMark)) contents.remove_prefix(kByteOrderMark.size());
    std::map<std::string, UTF16String, std::less<>> parsed;
    std::uint32_t lineNumber = 0;
    std::size_t start = 0;
    while (start <= contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string_view::npos) end = contents.size();
        std::string_view line = contents.substr(start, end - start);
        start = end + 1;
        ++lineNumber;

        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (IsBlank(line) || line.front() == '#') continue;

        const std::size_t equals = line.find('=');
        const auto fail = [&](const std::string& reason) {
            if (error) *error = "line " + std::to_string(lineNumber) + ": " + reason;
            return false;
        };
        if (equals == std::string_view::npos) return fail("expected key=text");
        const std::string_view key = line.substr(0, equals);
        if (!key.starts_with(kKeyStart)) return fail("key does not start with \"$$$/\"");
        // Answers are null-terminated: a NUL would cut the text a caller sees short of
        // the length it is told.
        if (line.find('\0') != std::string_view::npos) return fail("holds a NUL byte");
        const std::string_view textPart = line.substr(equals + 1);
        // "$$$/K=Error: =Fehler: " is the key written with its default text; taken as it
        // stands, "Error: =Fehler: " would become the translation.
        if (textPart.find('=') != std::string_view::npos) {
            return fail("text holds '=': write the key without its default text");
        }
        UTF16String text;
        if (StringUtils::UTF8ToUTF16(textPart, &text) != kVResultOK) {
            return fail("text is not valid UTF-8");
        }
        // A later line for the same key overrides an earlier one, as in layered catalogues.
        parsed.insert_or_assign(std::string(key), std::move(text));
    }

    std::lock_guard hold(lock);
    for (auto& [key, text] : parsed) catalogue.insert_or_assign(key, std::move(text));
    answersByAddress.clear();
    answers.clear();
    return true;
}

bool StringService::LoadCatalogueFile(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    // One byte past the bound is enough for LoadCatalogue to refuse a larger file.
    std::string contents(kMaxCatalogueBytes + 1, '\0');
    file.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (file.bad()) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    contents.resize(static_cast<std::size_t>(file.gcount()));
    std::string message;
    if (!LoadCatalogue(contents, &message)) {
        if (error) *error = path + ": " + message;
        return false;
    }
    return true;
}

VResult StringService::Reserved1() { return kVResultNotSupported; }

UTF16String StringService::Answer(std::string_view key) const {
    const auto found = catalogue.find(CatalogueKey(key));
    if (found != catalogue.end()) return found->second;
    const std::size_t equals = key.find('=');
    if (equals == std::string_view::npos) return {};
    return ToUTF16(key.substr(equals + 1));
}

UTF16String StringService::Lookup(const char* key) const {
    if (key == nullptr) return {};
    {
        std::shared_lock hold(lock);
        const auto known = answersByAddress.find(key);
        if (known != answersByAddress.end() &&
            std::strcmp(known->second->first.c_str(), key) == 0) {
            return known->second->second;
        }
    }
    // First use of this key or of this address: answer it under the exclusive lock, so
    // that a catalogue loaded meanwhile cannot leave a stale answer in the cache.
    const std::string_view whole(key);
    std::lock_guard hold(lock);
    auto found = answers.find(whole);
    if (found == answers.end()) {
        UTF16String text = Answer(whole);
        if (answers.size() >= kMaxCachedAnswers) return text;
        found = answers.emplace(std::string(whole), std::move(text)).first;
    }
    if (answersByAddress.size() < kMaxCachedAnswers)
        answersByAddress.insert_or_assign(key, &*found);
    return found->second;
}

VResult StringService::LoadString(const char* key, UTF16Char* buffer, std::uint32_t* length) {
    if (length == nullptr) return kVResultNullPointer;
    const UTF16String text = Lookup(key);
    const auto textLength = static_cast<std::uint32_t>(text.size());
    if (buffer != nullptr) {
        // A short buffer gets the text's beginning; the caller sees the full length
        // in *length and can ask again with more room.
        const std::uint32_t written = std::min(*length, textLength);
        std::copy_n(text.data(), written, buffer);
        buffer[written] = 0;
    }
    *length = textLength;
    return kVResultOK;
}

UTF16String StringService::GetString(const char* key) { return Lookup(key); }

std::uint32_t StringService::AddServiceRef() {
    std::lock_guard hold(lock);
    return ++references;
}

std::uint32_t StringService::DropServiceRef() {
    std::uint32_t remaining;
    {
        std::lock_guard hold(lock);
        remaining = --references;
    }
    if (remaining == 0) delete this;
    return remaining;
}

std::uint32_t StringService::ReferenceCount() const {
    std::shared_lock hold(lock);
    return references;
}

}  // namespace Corvel::Runtime
