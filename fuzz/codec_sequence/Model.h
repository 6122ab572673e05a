// The model of what a codec must do under the sequence's calls: the option lists and
// start rules of each target format, the path a codec forms, the interface table, the
// files a finished session must leave, and the texts of its log and reports. The
// driver (Sequence.cpp) makes the calls and holds the model's state; everything here
// says what the answers must be.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PluginHost.h"
#include "corvel/IVInputProperties.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "corvel/IVSettingsSource.h"

namespace Corvel::CodecSequence {

using FuzzSupport::Hex;

inline constexpr std::size_t kMaxCalls = 48;
inline constexpr std::size_t kMaxCodecs = 3;
inline constexpr std::size_t kMaxHandles = 8;  // per kind of kept interface pointer
inline constexpr std::uint32_t kMaxBuffer = 64 * 1024;
inline constexpr std::size_t kMaxKeptData = 512 * 1024;  // sample bytes remembered per session
inline constexpr std::uint8_t kGuardByte = 0xA7;
inline constexpr UTF16Char kGuardUnit = 0xBEEF;

inline FuzzSupport::TempDir* directory = nullptr;

// With PCMFUZZ_STATS set, how far the corpus gets is printed at exit: sessions opened,
// files checked, files whose samples were compared.
struct Reach {
    unsigned long started = 0, checked = 0, compared = 0, refusedStarts = 0, refusedLookups = 0;
};
inline Reach reach;
// Sample bytes: a fixed pseudo-random pattern; a buffer is a window into it.
inline std::vector<std::uint8_t>* pattern = nullptr;

// The whole bytes a sample travels in, in the buffers as in the file: 20 bits in 3.
constexpr std::uint32_t ContainerBytes(std::uint32_t bits) { return (bits + 7) / 8; }

// The reference count of an object, without changing it.
std::uint32_t CountOf(IVUnknown* object);

// The four values a codec's settings hold.
struct SettingValues {
    std::uint32_t targetFormat, rate, size, channels;
    friend bool operator==(const SettingValues&, const SettingValues&) = default;
    std::string Text() const {
        return "format " + std::to_string(targetFormat) + ", " + std::to_string(rate) + " Hz, " +
               std::to_string(size) + " bits, " + std::to_string(channels) + " ch";
    }
};

SettingValues ValuesOf(CPCMAudioCodecInfo& codec);

// The option lists that a change of target format rebuilds, by format.
struct OptionLists {
    std::vector<std::uint32_t> channels, sizes, rates;
};

OptionLists UpdateListsFor(std::uint32_t format);
bool Offers(const std::vector<std::uint32_t>& list, std::uint32_t value);

// --- The model of what the files must hold ----------------------------------------

struct Session {
    std::string path;  // UTF-8
    std::uint32_t channels = 0, rate = 0, bits = 0;
    std::string data;       // the sample bytes expected behind the header
    bool dataKnown = true;  // false once a write failed or too much was kept
    bool shared = false;    // another session wrote the same file meanwhile
};

struct CodecSlot {
    VPtr<IVCodecInfo2> codec;               // the host's reference; null once released
    CPCMAudioCodecInfo* object = nullptr;   // valid while `codec` is held
    std::optional<UTF16String> outputPath;  // as SetOutputPath formed it
    std::optional<UTF16String> overridePath;
    std::shared_ptr<Session> session;  // open as the model sees it
};

struct FacadeHandle {
    VPtr<IVMPEGAdvancedAudioCodec> facade;
    std::size_t slot;  // the codec it was made from
};

// Every interface identifier the host knows, and the one the fuzzer derives from them.
// clang-format off
inline const _VGUID* const kKnownIds[] = {
    &iidOf<IVUnknown>(),           &iidOf<IVCodecIterator>(),   &iidOf<IVCodecInfo>(),
    &iidOf<IVCodecInfo2>(),        &iidOf<IVMPEGAdvancedAudioCodec>(),
    &iidOf<IVCodecOutputProperties>(), &iidOf<IVInputProperties>(), &iidOf<IVEncodeLog>(),
    &iidOf<IVServicesManager>(),   &iidOf<IVHostContext>(),     &iidOf<IVSettingsSource>(),
};
// clang-format on

bool SameId(const _VGUID& a, const _VGUID& b);
bool InTable(const _VGUID& id, std::initializer_list<const _VGUID*> table);

// What SetOutputPath makes of a path: the extension ".wav", compared case-sensitively.
UTF16String Formed(const UTF16String& path);

// A path as the file system sees it (UTF-8).
std::string Native(const UTF16String& path);

// What a start must answer, and the settings it leaves, by the target format's
// rules. Sample sizes below 8 bits are refused for every format: no whole sample
// of them could be written.
struct Expectation {
    VResult result;
    std::uint32_t rate, size, channels;
    const char* why;
};

Expectation ExpectStart(CodecSlot& slot, const UTF16String& path);

// The header describes the file's length and the session's audio; the samples are
// those handed in, in whole elements.
void CheckFile(const Session& session, const char* when);

// Every line and report is finished text: the codec passes each message the
// arguments its placeholders name, and none of the texts it fills in holds a '^'.
// Severities and prefixes are the log's own.
void CheckTexts(Runtime::ReferenceHost& host, Runtime::EncodeLogSink* secondSink);

}  // namespace Corvel::CodecSequence
