#include "codec_sequence/Model.h"

#include <algorithm>
#include <cstring>

#include "orxfoundation/StringUtils.h"

namespace Corvel::CodecSequence {

namespace {

std::uint32_t ReadLE32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}
std::uint16_t ReadLE16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

bool Unreplaced(const UTF16String& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '^' && text[i + 1] >= '1' && text[i + 1] <= '9') return true;
    }
    return false;
}

}  // namespace

std::uint32_t CountOf(IVUnknown* object) {
    const std::uint32_t raised = object->AddRef();
    const std::uint32_t back = object->Release();
    FUZZ_CHECK(back + 1 == raised, "AddRef and Release disagree");
    return back;
}

SettingValues ValuesOf(CPCMAudioCodecInfo& codec) {
    return {CodecTestAccess::TargetFormat(codec), CodecTestAccess::SampleRate(codec),
            CodecTestAccess::SampleSize(codec), CodecTestAccess::ChannelCount(codec)};
}

OptionLists UpdateListsFor(std::uint32_t format) {
    switch (format) {
    case 0:
    case 2: return {{1, 2}, {16}, {48000, 96000}};
    case 1:
    case 3: return {};
    case 4:
    case 8:
    case 9:
    case 26:
    case 27: return {{2}, {16}, {48000}};
    default:
        return {{1, 2},
                {8, 16, 20, 24, 32},
                {8000, 11000, 11025, 16000, 22000, 22050, 32000, 44000, 44100, 48000, 96000}};
    }
}

bool Offers(const std::vector<std::uint32_t>& list, std::uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool SameId(const _VGUID& a, const _VGUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool InTable(const _VGUID& id, std::initializer_list<const _VGUID*> table) {
    for (const _VGUID* entry : table) {
        if (SameId(id, *entry)) return true;
    }
    return false;
}

UTF16String Formed(const UTF16String& path) {
    static const UTF16String kWave = {'.', 'w', 'a', 'v'};
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != UTF16String::npos && (slash == UTF16String::npos || dot > slash + 1);
    if (hasExtension && path.substr(dot) == kWave) return path;
    return (hasExtension ? path.substr(0, dot) : path) + kWave;
}

std::string Native(const UTF16String& path) {
    std::string native;
    StringUtils::UTF16ToUTF8(path.c_str(), &native);
    return native;
}

Expectation ExpectStart(CodecSlot& slot, const UTF16String& path) {
    CPCMAudioCodecInfo& codec = *slot.object;
    Expectation e{kVResultOK, CodecTestAccess::SampleRate(codec),
                  CodecTestAccess::SampleSize(codec), CodecTestAccess::ChannelCount(codec),
                  "accepted"};
    const bool haveOverride = slot.overridePath.has_value(), havePath = slot.outputPath.has_value();
    const bool pathBit = (CodecTestAccess::Flags(codec) & kCodecFlagOutputPath) != 0;
    if ((!haveOverride && !havePath) || (!pathBit && !(haveOverride && havePath))) {
        e.result = kVResultNotSupported;
        e.why = "no usable output path";
        return e;
    }
    IVInputProperties* input = nullptr;
    FUZZ_CHECK(slot.codec->GetInputProperties(0, 0, &input) == kVResultOK);
    std::int32_t rateValue = 0, sizeValue = 0, type = 0;
    input->GetSamplesPerSecond(&rateValue);
    input->GetBitsPerSample(&sizeValue);
    input->GetChannelType(&type);
    input->Release();
    const auto rate = static_cast<std::uint32_t>(rateValue);
    const auto size = static_cast<std::uint32_t>(sizeValue);
    const std::uint32_t channels = type == kChannelTypeMono ? 1 : 2;

    const std::uint32_t format = CodecTestAccess::TargetFormat(codec);
    const bool mpeg = format == 0 || format == 2, cd = format == 1 || format == 3;
    const bool dvdLike = format == 4 || format == 8 || format == 9 || format == 26 || format == 27;
    const bool ruled = mpeg || cd || dvdLike;
    const bool rateAccepted = !ruled ||
                              (mpeg && (rate == 32000 || rate == 44100 || rate == 48000)) ||
                              (cd && rate == 44100) || (dvdLike && rate == 48000);
    const bool sizeAccepted = !ruled || size == 16;
    const bool channelsAccepted = !ruled || (dvdLike && size == 16);

    // Whatever the setting holds, a file must be able to describe the audio: readers
    // take the rate as a signed 32-bit number, and the bytes per second (of whole-byte
    // containers) must fit 32 bits. Sizes outside 8 to 32 bits are refused as sizes.
    const bool sizeDescribable = size >= 8 && size <= 32;
    const bool rateDescribable =
        rate != 0 && rate <= 0x7FFFFFFF &&
        (!sizeDescribable || std::uint64_t{rate} * channels * ContainerBytes(size) <= 0xFFFFFFFFu);
    if (!rateDescribable || (rate != e.rate && !rateAccepted)) {
        e.result = kVResultFormatNotAllowed;
        e.why = "rate refused";
        return e;
    }
    e.rate = rate;
    if (!sizeDescribable || (size != e.size && !sizeAccepted)) {
        e.result = kVResultFormatNotAllowed;
        e.why = "sample size refused";
        return e;
    }
    e.size = size;
    if (channels != e.channels) {
        if (!channelsAccepted) {
            e.result = kVResultFormatNotAllowed;
            e.why = "channel count refused";
            return e;
        }
        e.channels = channels;
    }
    const std::string native = Native(path);
    const bool openable =
        FuzzSupport::WellFormedUTF16(path) && native.find("/missing/") == std::string::npos;
    if (!openable) {
        e.result = kVResultCannotCreateFile;
        e.why = "the file cannot be created";
    }
    return e;
}

void CheckFile(const Session& session, const char* when) {
    if (session.shared) return;
    const auto contents = FuzzSupport::ReadFile(session.path);
    FUZZ_CHECK(contents.has_value(), std::string("no file ") + when + ": " + session.path);
    const std::string& file = *contents;
    FUZZ_CHECK(file.size() >= 44, "a file of " + std::to_string(file.size()) + " bytes " + when);
    const auto length = static_cast<std::uint32_t>(file.size());
    const std::string context = std::string(when) + " " + std::to_string(session.channels) +
                                " ch " + std::to_string(session.rate) + " Hz " +
                                std::to_string(session.bits) + " bits, " +
                                std::to_string(file.size()) + " bytes";
    FUZZ_CHECK(file.compare(0, 4, "RIFF") == 0 && file.compare(8, 8, "WAVEfmt ") == 0 &&
                   file.compare(36, 4, "data") == 0,
               "chunk codes " + context);
    FUZZ_CHECK(ReadLE32(file, 4) == length - 8,
               "RIFF size " + std::to_string(ReadLE32(file, 4)) + ", " + context);
    FUZZ_CHECK(ReadLE32(file, 40) == length - 44,
               "data size " + std::to_string(ReadLE32(file, 40)) + ", " + context);
    FUZZ_CHECK(ReadLE32(file, 16) == 16 && ReadLE16(file, 20) == 1, "format chunk " + context);
    FUZZ_CHECK(ReadLE16(file, 22) == static_cast<std::uint16_t>(session.channels),
               "channels " + std::to_string(ReadLE16(file, 22)) + ", " + context);
    FUZZ_CHECK(ReadLE32(file, 24) == session.rate,
               "rate " + std::to_string(ReadLE32(file, 24)) + ", " + context);
    // Every field follows the whole-byte container: 20-bit samples are written as 24.
    const std::uint32_t bits = ContainerBytes(session.bits) * 8;
    FUZZ_CHECK(ReadLE16(file, 34) == static_cast<std::uint16_t>(bits),
               "bits " + std::to_string(ReadLE16(file, 34)) + ", " + context);
    FUZZ_CHECK(ReadLE32(file, 28) == session.channels * session.rate * bits / 8,
               "bytes per second " + context);
    FUZZ_CHECK(
        ReadLE16(file, 32) == static_cast<std::uint16_t>((session.channels & 0xFFFF) * bits / 8),
        "block alignment " + context);
    ++reach.checked;
    if (session.dataKnown) {
        ++reach.compared;
        FUZZ_CHECK(file.size() - 44 == session.data.size(),
                   std::to_string(session.data.size()) + " sample bytes handed in, " + context);
        FUZZ_CHECK(file.compare(44, std::string::npos, session.data) == 0,
                   "sample bytes differ, " + context);
    }
}

void CheckTexts(Runtime::ReferenceHost& host, Runtime::EncodeLogSink* secondSink) {
    for (Runtime::EncodeLogSink* sink : {host.logSink.Get(), secondSink}) {
        if (!sink) continue;
        for (const auto& line : sink->Lines()) {
            FUZZ_CHECK(!Unreplaced(line.text), "log line " + Runtime::EncodeLogSink::Format(line));
            FUZZ_CHECK(line.severity == 4 || line.severity == 8 || line.severity == 16 ||
                           line.severity == 128 || line.severity == 512,
                       "severity " + std::to_string(line.severity));
            FUZZ_CHECK(line.hasPrefix == (line.severity == 16 || line.severity == 8),
                       "prefix on " + Runtime::EncodeLogSink::Format(line));
        }
        std::uint32_t indent = 99;
        sink->GetIndent(&indent);
        FUZZ_CHECK(indent == 0, "the log ends " + std::to_string(indent) + " levels deep");
    }
    if (host.errorService) {
        for (const auto& report : host.errorService->Reports()) {
            FUZZ_CHECK(report.severity == 2, Runtime::ErrorService::Format(report));
            FUZZ_CHECK(report.message.find("^1") == std::string::npos &&
                           report.message.find("^2") == std::string::npos,
                       Runtime::ErrorService::Format(report));
        }
    }
}

}  // namespace Corvel::CodecSequence
