#include "info/CapabilityText.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Translation.h"
#include "corvel/IVInputProperties.h"

namespace PcmHost {

namespace {

// What the host makes of an answer.
enum class Reading { Yes, Offered, SizeCode, ChannelType, Rate, Count, Word, Undeclared };

struct KeyReading {
    CapabilityKey key;
    Reading reading;
};

// Keys 0x4000 up to 0x200000 are one capability bit each. Of these the host relies on
// two: 0x8000, optional features through CheckFeature, and 0x40000, an output file
// named by the host. The others, and keys 0x1, 0x2 and 0x1000000, mean nothing to
// this host, so they are shown as answered rather than given a meaning.
constexpr const char* kUnused = TrMark("Not used by this host");
constexpr KeyReading kKeys[] = {
    {{0x1, kUnused}, Reading::Undeclared},
    {{0x2, kUnused}, Reading::Undeclared},
    {{0x4, TrMark("Sample size")}, Reading::SizeCode},
    {{0x8, TrMark("Channels")}, Reading::ChannelType},
    {{0x10, TrMark("Sample rate")}, Reading::Rate},
    {{0x20, TrMark("Channel count")}, Reading::Count},
    {{0x40, kUnused}, Reading::Word},
    {{0x4000, kUnused}, Reading::Undeclared},
    {{0x8000, TrMark("Optional features (CheckFeature)")}, Reading::Offered},
    {{0x10000, kUnused}, Reading::Undeclared},
    {{0x20000, kUnused}, Reading::Undeclared},
    {{0x40000, TrMark("Output file named by the host")}, Reading::Yes},
    {{0x80000, kUnused}, Reading::Undeclared},
    {{0x100000, kUnused}, Reading::Undeclared},
    {{0x200000, kUnused}, Reading::Undeclared},
    {{0x1000000, kUnused}, Reading::Undeclared},
};

const std::vector<CapabilityKey>& KeyList() {
    static const std::vector<CapabilityKey> keys = [] {
        std::vector<CapabilityKey> list;
        for (const KeyReading& entry : kKeys) list.push_back(entry.key);
        return list;
    }();
    return keys;
}

std::string SizeCodeText(std::uint32_t code) {
    switch (code) {
    case 1: return TrFormat("{1} bits", {"8"});
    case 2: return TrFormat("{1} bits", {"16"});
    case 4: return TrFormat("{1} bits", {"20"});
    case 8: return TrFormat("{1} bits", {"24"});
    case 16: return TrFormat("{1} bits", {"32"});
    default: return Tr("an unknown size");
    }
}

std::string ChannelTypeText(std::uint32_t type) {
    if (type == static_cast<std::uint32_t>(Corvel::kChannelTypeMono)) return Tr("Mono");
    if (type == static_cast<std::uint32_t>(Corvel::kChannelTypeStereo)) return Tr("Stereo");
    return Tr("unknown channels");
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string BytesText(std::span<const std::uint8_t> answer) {
    std::string text;
    for (const std::uint8_t byte : answer) {
        if (!text.empty()) text += " ";
        text += std::to_string(byte);
    }
    return TrFormat("bytes {1}", {text});
}

// The last 32-bit word of an answer: the value itself, after the leading 1 of the
// two-word answers.
std::uint32_t LastWord(std::span<const std::uint8_t> answer) {
    std::uint32_t word = 0;
    std::memcpy(&word, answer.data() + answer.size() - 4, 4);
    return word;
}

std::string WordsFor(Reading reading, std::span<const std::uint8_t> answer) {
    const bool isFlag = answer.size() == 1;
    const bool isWord = answer.size() == 4 || answer.size() == 8;
    switch (reading) {
    case Reading::Yes:
        if (isFlag) return answer[0] != 0 ? Tr("yes") : Tr("no");
        break;
    case Reading::Offered:
        if (isFlag) return answer[0] != 0 ? Tr("offered") : Tr("not offered");
        break;
    case Reading::Undeclared:
        // TRANSLATORS: whether a capability bit is set.
        if (isFlag) return answer[0] != 0 ? Tr("set") : Tr("not set");
        if (isWord) return std::to_string(LastWord(answer));
        break;
    case Reading::SizeCode:
        if (isWord) {
            return TrFormat("{1} (size code {2})",
                            {SizeCodeText(LastWord(answer)), std::to_string(LastWord(answer))});
        }
        break;
    case Reading::ChannelType:
        if (isWord) {
            return TrFormat("{1} (channel type {2})",
                            {ChannelTypeText(LastWord(answer)), std::to_string(LastWord(answer))});
        }
        break;
    case Reading::Rate:
        if (isWord) return std::to_string(LastWord(answer)) + " Hz";
        break;
    case Reading::Count:
        if (isWord) return std::to_string(LastWord(answer));
        break;
    case Reading::Word:
        if (isWord) return Hex(LastWord(answer));
        break;
    }
    return BytesText(answer);
}

}  // namespace

std::span<const CapabilityKey> CapabilityKeys() { return KeyList(); }

std::string DescribeCapability(std::uint32_t key, std::span<const std::uint8_t> answer) {
    if (answer.empty()) return Tr("empty answer");
    for (const KeyReading& entry : kKeys) {
        if (entry.key.key == key) return WordsFor(entry.reading, answer);
    }
    return BytesText(answer);
}

std::string DescribeOutputFormat(const Corvel::VOutputFormatRecord& record) {
    return TrFormat("{1}, {2}, {3} Hz (channel type {4}, size code {5})",
                    {TrFormat("{1}-bit", {std::to_string(record.bitsPerSample)}),
                     ChannelTypeText(record.channelType), std::to_string(record.sampleRate),
                     std::to_string(record.channelType), std::to_string(record.sampleSizeCode)});
}

}  // namespace PcmHost
