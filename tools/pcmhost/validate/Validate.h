// pcmhost validate: a conformance check for a module that claims to be the PCM Audio
// codec. This header is what every area of checks shares: the run's settings, the
// collection of findings, the result channel, a fresh host with the module entered,
// and readers for the codec's settings, its vault and the files it writes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/PluginSession.h"
#include "corvel/IVCodecInfo.h"
#include "corvel/IVCodecIterator.h"
#include "corvel/IVInputProperties.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "corvel/ObjectModel.h"
#include "orxproperties/Properties.h"
#include "runtime/ReferenceHost.h"

namespace PcmHost::Validate {

using Corvel::VPtr;
using Corvel::VResult;
using Corvel::Runtime::ReferenceHost;

struct RunSettings {
    std::string modulePath;
    int strictness = 5;
    std::uint32_t seed = 1;
    // Private to one area of one run; removed after the area.
    std::string workDir;
    Corvel::VGetCodecIteratorFunction entry = nullptr;
    // The module's handle, for its other exports.
    void* module = nullptr;
    // The host of the run's first entry call, which the module keeps the memory
    // service of.
    ReferenceHost* anchorHost = nullptr;
    // The checks that --only picks; all when empty.
    std::vector<std::string> only;

    // A count that grows with the strictness: low at 1, high at 10.
    int Scaled(int low, int high) const { return low + (high - low) * (strictness - 1) / 9; }
    std::string Path(const std::string& name) const { return workDir + "/" + name; }
};

// Marks an English text for translation where it is made, to be looked up with Tr where
// it is shown: a case's description, made during static initialisation and so before
// the language is chosen, and a skip reason, which the JSON and JUnit reports keep in
// English while the lines show it in the user's language. xgettext knows the name.
constexpr const char* gettext_noop(const char* english) { return english; }
// Such a text as shown, in the user's language; any other text as it is, and an empty
// one empty (where gettext would answer its catalogue's header).
std::string Translated(const std::string& english);

// What differed in one check; empty when everything agreed. Findings are English in
// the lines too: the JSON and JUnit reports, which are English, carry the same text,
// and it is built from the calls, codes and values a developer looks up and from the
// module's own texts.
class Findings {
public:
    void Add(std::string text);
    bool True(bool condition, std::string_view what);
    bool Code(std::string_view what, VResult got, VResult want);
    template <std::integral A, std::integral B>
    bool Equal(std::string_view what, A got, B want) {
        if (std::cmp_equal(got, want)) return true;
        Add(std::string(what) + " is " + std::to_string(got) + ", not " + std::to_string(want));
        return false;
    }
    bool Equal(std::string_view what, std::string_view got, std::string_view want);
    bool Equal(std::string_view what, const std::vector<std::uint32_t>& got,
               const std::vector<std::uint32_t>& want);
    // Takes over another check's findings, each prefixed with context.
    void Merge(const Findings& other, std::string_view context);

    // The check could not be made here (what it needs is missing, and another check
    // reports that): the result is SKIP with the reason (English, marked with
    // gettext_noop), unless something differed.
    void Skip(std::string reason);

    bool Empty() const { return items.empty(); }
    bool Skipped() const { return !skipReason.empty(); }
    std::size_t Count() const { return items.size(); }
    std::string Text() const;
    const std::string& SkipReason() const { return skipReason; }

private:
    std::vector<std::string> items;
    std::string skipReason;
};

std::string ShowList(const std::vector<std::uint32_t>& values);

// Whether a check's full name ("codec.fourcc") matches one of the --only patterns
// (shell wildcards: "codec.*", "refusals.*.rate"); every name matches when there are none.
bool Selected(const std::vector<std::string>& only, std::string_view name);

// Sends one line per check of one area to the parent process ("PASS name", "FAIL name:
// text", "SKIP name: reason"). Checks are named within their area; the reporter adds
// the area's prefix ("fourcc" becomes "codec.fourcc") and leaves out every check that
// --only does not pick.
class Reporter {
public:
    Reporter(int descriptor, std::string_view area, std::vector<std::string> only)
        : descriptor(descriptor), prefix(std::string(area) + "."), only(std::move(only)) {}
    // Whether --only picks the check.
    bool Picks(std::string_view name) const;
    void Fail(std::string_view name, std::string_view text);
    void Result(std::string_view name, const Findings& findings);
    // Runs one check; an exception that escapes it is a failure of that check.
    void Run(std::string_view name, const std::function<void(Findings&)>& check);
    // Marks the area as complete.
    void Finish();

private:
    void Line(const std::string& text);
    int descriptor;
    std::string prefix;
    std::vector<std::string> only;
};

// --- The module under test -------------------------------------------------------

// The names under which the module reports.
inline constexpr const char* kCodecSource = "PCM Audio CodecInfo";
inline constexpr const char* kLogSource = "PCM Audio Codec";
inline constexpr const char* kInputSource = "Brightwell Audio CodecInfo - Input props";

// A fresh reference host with the module entered and one codec created, exactly as
// pcmhost's other commands set up.
class Rig {
public:
    explicit Rig(const RunSettings& settings);
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // False (with a finding) when the module gave no codec.
    bool Require(Findings& findings) const;
    bool Ok() const { return ok; }

    ReferenceHost& Host() { return session.Host(); }
    Corvel::IVCodecIterator& Iterator() { return session.Iterator(); }
    Corvel::IVCodecInfo2& Codec() { return session.Codec(); }
    // Drops the codec and the iterator; the rig's accessors for them are then invalid.
    void ReleaseCodec() { session.ReleaseCodec(); }

    std::size_t Mark() const;
    std::vector<Corvel::Runtime::ErrorService::ReportRecord> ReportsSince(std::size_t mark);
    // The target format in apply mode, or another mode with a sink.
    VResult SetTargetFormat(std::uint32_t format, std::uint32_t mode = 0,
                            Corvel::IVPropertyChangeSink* sink = nullptr);

private:
    PluginSession session;
    bool ok = false;
};

// A new codec of the iterator, asked for IVCodecInfo2; null with *result on failure.
VPtr<Corvel::IVCodecInfo2> CreateCodec(Corvel::IVCodecIterator& iterator, VResult* result);
VPtr<Corvel::IVInputProperties> InputOf(Corvel::IVCodecInfo2& codec);
VPtr<Corvel::IVMPEGAdvancedAudioCodec> FacadeOf(Corvel::IVCodecInfo2& codec);
VPtr<Corvel::CVPropertyVault> VaultOf(Corvel::IVCodecInfo2& codec);

// The reference count of an object, read through a balanced AddRef and Release.
std::uint32_t CountOf(Corvel::IVUnknown* object);

// An address that no interface pointer has, to see whether an out pointer was written.
void* Untouched();
// What a check fills a text buffer with, to see which units a call wrote.
inline constexpr Corvel::UTF16Char kFill = 0xBEEF;

struct ExpectedReport {
    VResult code;
    const char* source;
    // null: the report carries no message.
    const char* message;
};
void ExpectReports(Findings& findings, std::string_view what,
                   const std::vector<Corvel::Runtime::ErrorService::ReportRecord>& got,
                   std::initializer_list<ExpectedReport> want);

// --- References a host holds -------------------------------------------------------

// What a host holds references on: the services, the manager, the context, the sink.
struct HostCounts {
    std::uint32_t strings = 0;
    std::uint32_t errors = 0;
    std::uint32_t memory = 0;
    std::uint32_t manager = 0;
    std::uint32_t context = 0;
    std::uint32_t sink = 0;
};
HostCounts CountsOf(ReferenceHost& host);
// A count now less its count before, negative when references went missing.
std::int64_t Held(std::uint32_t now, std::uint32_t before);
// Each service's count in got is its count in want.
void ExpectServiceCounts(Findings& f, const HostCounts& got, const HostCounts& want);
// The same for the services manager, the host context and the log sink.
void ExpectHostObjectCounts(Findings& f, const HostCounts& got, const HostCounts& want);

// --- The codec's settings ----------------------------------------------------------

// The settings as GetCodecProperty answers them (keys 4, 8, 16, 32).
struct CodecSettings {
    std::uint32_t sizeCode = 0;
    std::uint32_t channelType = 0;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
};
// Reads them; what went wrong goes to findings.
CodecSettings ReadSettings(Corvel::IVCodecInfo2& codec, Findings& findings);
// The code that key 4 answers for a sample size.
std::uint32_t PropertySizeCode(std::uint32_t bits);
// Compares the codec's settings with rate, bits and channels.
void ExpectSettings(Findings& findings, std::string_view what, Corvel::IVCodecInfo2& codec,
                    std::uint32_t rate, std::uint32_t bits, std::uint32_t channels);

// One setting property as the vault shows it.
struct SettingView {
    bool found = false;
    bool enumeration = false;
    std::uint32_t id = 0;
    std::uint32_t parent = 0;
    std::uint32_t kind = 0;
    std::uint32_t state = 0;
    std::string name;
    std::string description;
    std::vector<std::uint32_t> ids;
    std::vector<std::string> texts;
    bool hasSelection = false;
    std::uint32_t selection = 0;
};
SettingView ReadProperty(Corvel::CVProperty& property);
SettingView ReadSetting(Corvel::CVPropertyVault* vault, std::uint32_t id);
// Checks a setting's list and selection (selection 0: nothing selected).
void ExpectList(Findings& findings, std::string_view what, const SettingView& view,
                const std::vector<std::uint32_t>& ids, std::uint32_t selection);

// The lists that a change of target format rebuilds, by setting.
struct FormatLists {
    std::vector<std::uint32_t> channels;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> rates;
};
FormatLists ListsFor(std::uint32_t targetFormat);
// Every sample rate that a list may hold.
const std::vector<std::uint32_t>& AllRates();
const std::vector<std::uint32_t>& AllSizes();
// The display text of an entry ("Stereo", "16 bit", "48 kHz").
std::string EntryText(std::uint32_t settingId, std::uint32_t value);
// The name that messages give a target format.
std::string FormatMessageName(std::uint32_t targetFormat);
// The incoming rates that a start adopts under the target format when they differ
// from the codec's rate; every other rate it refuses.
const std::vector<std::uint32_t>& AdmittedRates(std::uint32_t targetFormat);
// Whether the target format has rules.
bool HasRules(std::uint32_t targetFormat);
// The numbers of every target format that the host lists.
std::vector<std::uint32_t> ListedFormats();

// One of values, chosen by the generator.
template <class T>
const T& Pick(std::mt19937& random, const std::vector<T>& values) {
    return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)];
}

// A vault holding enumeration properties with one entry each, selected.
VPtr<Corvel::CVPropertyVault> MakeSourceVault(
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> selections);

// Records what a previewing callback reports.
class ChangeRecorder final : public Corvel::IVPropertyChangeSink {
public:
    struct Change {
        SettingView changed;
        std::uint32_t previousId = 0;
        std::uint32_t kind = 0;
    };
    VResult Reserved1() override { return Corvel::kVResultNotSupported; }
    VResult Reserved2() override { return Corvel::kVResultNotSupported; }
    VResult NotifyChange(Corvel::CVProperty* previous, Corvel::CVProperty* changed,
                         std::uint32_t kind) override;
    std::vector<Change> changes;
    virtual ~ChangeRecorder() = default;
};

// --- Sessions -----------------------------------------------------------------------

// The whole bytes in which a sample of `bits` travels, in the file as in the buffers:
// 20 bits in 3, 12 in 2; every header field follows this container.
constexpr std::uint32_t SampleContainerBytes(std::uint32_t bits) {
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

struct AudioFormat {
    std::uint32_t rate = 48000;
    std::uint32_t bits = 16;
    std::uint32_t channels = 2;
    // A sample travels in whole bytes: 20 bits in 3, 12 in 2.
    std::uint32_t ElementBytes() const { return SampleContainerBytes(bits); }
    std::uint32_t FrameBytes() const { return ElementBytes() * channels; }
};
std::string Describe(const AudioFormat& format);

// Declares the incoming audio in the input description; false with a finding when a
// setter refuses.
bool DeclareInput(Corvel::IVCodecInfo2& codec, const AudioFormat& format, Findings& findings);
VResult SetPath(Corvel::IVCodecInfo2& codec, const std::string& path);
std::string OutputPathOf(Corvel::IVCodecInfo2& codec);

// Deterministic sample bytes.
std::string SampleBytes(std::size_t count, std::uint32_t seed);

// Hands buffers of the given sizes to an open session; returns the bytes that must
// reach the file (whole elements of each buffer). A failed call goes to findings.
std::string EncodeBuffers(Corvel::IVCodecInfo2& codec, std::uint32_t bits,
                          const std::vector<std::uint32_t>& sizes, std::uint32_t seed,
                          Findings& findings);

// A whole session: input, path, start, buffers, end, and the file read back.
void RunCheckedSession(Corvel::IVCodecInfo2& codec, const std::string& path,
                       const AudioFormat& format, const std::vector<std::uint32_t>& sizes,
                       std::uint32_t seed, Findings& findings);

// Reads a written file back: header fields, sizes against its length and the data
// byte for byte, and, where libsndfile reads the sample size, through libsndfile too.
// Returns "" when all agrees.
std::string CheckWaveFile(const std::string& path, const AudioFormat& format,
                          const std::string& data);

bool FileExists(const std::string& path);
std::string ReadWholeFile(const std::string& path);

// The log lines since index from, as readable text.
std::vector<Corvel::Runtime::EncodeLogSink::Line> LogLinesSince(ReferenceHost& host,
                                                                std::size_t from);
std::string LogText(const Corvel::Runtime::EncodeLogSink::Line& line);

}  // namespace PcmHost::Validate
