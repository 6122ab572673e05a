// The reference host's services: real, usable implementations of what a host offers a
// codec plug-in, in the runtime library (PCMAudio::runtime, pkg-config pcmaudio-runtime).
// The reference host program, the tests and any host built against the SDK use them.
// Thread-safe.
//
// Texts cross the boundary as C++ objects: IVStringService::GetString returns a
// UTF16String (std::basic_string<unsigned short>) by value, so the host, this library
// and the module must share one C++ standard library ABI (on Linux: libstdc++ with the
// same _GLIBCXX_USE_CXX11_ABI setting, as every Debian package has).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "corvel/IVEncodeLog.h"
#include "corvel/IVHostContext.h"
#include "corvel/IVServices.h"
#include "corvel/IVSettingsSource.h"
#include "corvel/ObjectModel.h"

// Only what is marked leaves the library; the inline parts are compiled into each user.
#define PCMAUDIO_RUNTIME_API __attribute__((visibility("default")))

namespace Corvel {
class CVEnumProperty;
class CVPropertyVault;
}  // namespace Corvel

namespace Corvel::Runtime {

// A number outside the writer's formats that this host lists, so that a session
// without format rules can be chosen by name.
inline constexpr std::uint32_t kNoRulesTargetFormat = 30;

// UTF-8 <-> UTF-16 for host code and tests (invalid input becomes U+FFFD).
PCMAUDIO_RUNTIME_API UTF16String ToUTF16(std::string_view utf8);
PCMAUDIO_RUNTIME_API std::string ToUTF8(const UTF16Char* text);
PCMAUDIO_RUNTIME_API std::string ToUTF8(const UTF16String& text);

// The largest catalogue the string service loads, in bytes.
inline constexpr std::size_t kMaxCatalogueBytes = std::size_t{1} << 20;

// "ORX Glossa Service". Answers a key from its catalogue, or else with the text after
// the key's first '='. LoadString never writes past the capacity it was given.
class PCMAUDIO_RUNTIME_API StringService final : public IVStringService {
public:
    StringService();
    // Loads "key=text" lines (the key without its default text, e.g.
    // "$$$/ORX/Codec/Common/Audio_Channels_Mono=Mono") in UTF-8, after a byte-order mark
    // if there is one; blank lines and lines starting with '#' are skipped. A text holds
    // neither NUL nor '='. Returns false, with a message in *error naming the line, for
    // a malformed line, and for contents larger than kMaxCatalogueBytes.
    bool LoadCatalogue(std::string_view contents, std::string* error);
    bool LoadCatalogueFile(const std::string& path, std::string* error);

    VResult Reserved1() override;
    VResult LoadString(const char* key, UTF16Char* buffer, std::uint32_t* length) override;
    UTF16String GetString(const char* key) override;
    std::uint32_t AddServiceRef() override;
    std::uint32_t DropServiceRef() override;  // at 0 the service deletes itself

    std::uint32_t ReferenceCount() const;

private:
    ~StringService();
    UTF16String Lookup(const char* key) const;
    UTF16String Answer(std::string_view key) const;  // caller holds the lock

    mutable std::shared_mutex lock;
    std::map<std::string, UTF16String, std::less<>> catalogue;
    // Looks keys up by their text without making a string of it.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };
    // Answers already given, by whole key (default text included); emptied whenever a
    // catalogue is loaded, since the catalogue may now answer differently. Hashed: the
    // keys of one product share long beginnings, which an ordered lookup compares again
    // at every level, once per log line.
    using Answers = std::unordered_map<std::string, UTF16String, KeyHash, std::equal_to<>>;
    mutable Answers answers;
    // The same answers by the address of the key they were asked with, checked against
    // the key's text on every use: callers pass keys from constant tables, so a line
    // per buffer costs one pointer hash and one comparison instead of hashing the key.
    // Emptied with answers, whose elements stay where they are until then.
    mutable std::unordered_map<const char*, const Answers::value_type*> answersByAddress;
    std::uint32_t references = 1;
};

// Catalogues of localised texts, one file per language named after it ("de.txt",
// "fr_CA.txt") in one folder. A language is named as on a command line or in the
// locale: "de", "de_DE", "de-DE", "de_DE.UTF-8@euro".

// The names to try for a language, most specific first: "de_DE.UTF-8" gives "de_DE",
// then "de". None for "", "C" and "POSIX" (the default texts), nor for a name with
// anything but letters, digits, '_' and '-' before its codeset, which could reach
// outside the folder.
PCMAUDIO_RUNTIME_API std::vector<std::string> CatalogueNames(std::string_view language);

// The locale's language for messages: the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty, as the C library picks it; "" when none is.
PCMAUDIO_RUNTIME_API std::string LocaleLanguage();

enum class CatalogueLoad {
    Loaded,    // *detail: the file loaded
    NotFound,  // no catalogue for the language; the default texts stay
    Refused,   // a catalogue exists but is malformed or unreadable; *detail says why
};
// Loads directory/<name>.txt for the first of CatalogueNames(language) that exists.
PCMAUDIO_RUNTIME_API CatalogueLoad LoadLanguageCatalogue(StringService& strings,
                                                         const std::string& directory,
                                                         std::string_view language,
                                                         std::string* detail);

// "Corv Error Manager Service". Records every report.
class PCMAUDIO_RUNTIME_API ErrorService final : public VObject<ErrorService, IVErrorService> {
public:
    static constexpr InterfaceEntry<ErrorService> kInterfaceTable[] = {
        Expose<ErrorService, IVErrorService>(),
        Expose<ErrorService, IVUnknown>(),
    };
    struct ReportRecord {
        VResult code;
        std::uint32_t severity;
        std::string source;  // UTF-8
        bool hasMessage;
        std::string message;  // UTF-8
        // Several codecs may report at once; a host tells their reports apart by the
        // thread that made the call which failed.
        std::thread::id thread;
    };

    ErrorService();
    VResult Reserved4() override;
    VResult Report(VResult code, std::uint32_t severity, const UTF16Char* sourceName,
                   const UTF16Char* message) override;

    std::vector<ReportRecord> Reports() const;
    void Clear();
    // One line per report: "error 0x40030001 from PCM Audio Codec: message".
    void Print(std::FILE* out) const;
    // The line that Print writes for one report, without the newline.
    static std::string Format(const ReportRecord& record);
    // Called (outside the service's lock) for every report as it arrives.
    void SetListener(std::function<void(const ReportRecord&)> listener);

private:
    mutable std::mutex lock;
    std::vector<ReportRecord> reports;
    std::function<void(const ReportRecord&)> listener;
};

// "Corv Memory Service": plain heap memory.
class PCMAUDIO_RUNTIME_API MemoryService final : public VObject<MemoryService, IVMemoryService> {
public:
    static constexpr InterfaceEntry<MemoryService> kInterfaceTable[] = {
        Expose<MemoryService, IVMemoryService>(),
        Expose<MemoryService, IVUnknown>(),
    };
    MemoryService();
    void* Allocate(std::uint64_t size) override;
    void Free(void* memory) override;
};

// Hands out the services registered with it by name and version, each acquisition
// with a reference of its own, and counts acquisitions and releases per name.
class PCMAUDIO_RUNTIME_API ServicesManager final
    : public VObject<ServicesManager, IVServicesManager> {
public:
    static constexpr InterfaceEntry<ServicesManager> kInterfaceTable[] = {
        Expose<ServicesManager, IVServicesManager>(),
        Expose<ServicesManager, IVUnknown>(),
    };
    ServicesManager();
    ~ServicesManager() override;

    // The manager keeps its own reference to each registered service. Registering a
    // name and version again replaces the service; null names and services are ignored.
    void RegisterService(const char* name, std::uint32_t version, IVUnknown* service);
    void RegisterStringService(const char* name, std::uint32_t version, StringService* service);

    VResult AcquireService(const char* name, std::uint32_t version, void** out) override;
    // kVResultBadValue, *inout untouched, for a pointer that the name did not hand out.
    VResult ReleaseService(const char* name, std::uint32_t version, void** inout) override;

    // Successful acquisitions and releases under the name, over all versions.
    std::uint32_t AcquireCount(const char* name) const;
    std::uint32_t ReleaseCount(const char* name) const;

private:
    struct Entry {
        IVUnknown* unknown = nullptr;
        StringService* strings = nullptr;
        std::uint32_t acquired = 0;
        std::uint32_t released = 0;
    };
    mutable std::mutex lock;
    std::map<std::pair<std::string, std::uint32_t>, Entry> services;
};

// The host context: callback registry (ids never reused, callbacks called outside the
// registry's lock; UnregisterCallback waits for calls of that registration in flight
// on other threads) and the host's target-format property 406.
class PCMAUDIO_RUNTIME_API HostContext final : public VObject<HostContext, IVHostContext> {
public:
    static constexpr InterfaceEntry<HostContext> kInterfaceTable[] = {
        Expose<HostContext, IVHostContext>(),
        Expose<HostContext, IVUnknown>(),
    };
    // The target-format property starts with the given selection; a number that
    // TargetFormats() does not list throws std::invalid_argument.
    explicit HostContext(std::uint32_t initialTargetFormat = 4);
    ~HostContext() override;

    VResult Reserved4() override;
    VResult RegisterCallback(std::uint32_t propertyId, VPropertyCallback callback, void* context,
                             std::uint32_t* registrationId) override;
    VResult UnregisterCallback(std::uint32_t registrationId) override;

    // Proposes a new target format: calls every callback registered for 406 with the
    // property's previous state and the proposed one, in the given mode, with the sink
    // (mode 2). In mode 0 the proposal is then committed. Returns the first nonzero
    // callback result, or 0. kVResultBadValue for a number that the property does not list
    // (the table's and those added by ListTargetFormat).
    // Changes are serialised; a callback that starts another change on its own thread
    // gets kVResultNotSupported (here and from NotifyPropertyChange).
    VResult SetTargetFormat(std::uint32_t targetFormat, std::uint32_t mode = 0,
                            IVPropertyChangeSink* sink = nullptr);
    std::uint32_t TargetFormat() const;
    // Adds number to the property's entries under name, for a host whose target
    // formats go beyond the table (the codec applies no rules to a number it has none
    // for). A number listed already stays as it is.
    VResult ListTargetFormat(std::uint32_t number, const std::string& name);
    // Calls the callbacks registered for proposed's id (previous's when proposed is
    // null), as SetTargetFormat does, without committing anything.
    VResult NotifyPropertyChange(CVProperty* previous, CVProperty* proposed,
                                 IVPropertyChangeSink* sink, std::uint32_t mode);

    struct Registration {
        std::uint32_t id;
        std::uint32_t propertyId;
    };
    // Live registrations in the order made.
    std::vector<Registration> Registrations() const;

    // The entries of the target-format property: the writer's formats
    // (corvel/TargetFormats.h) with this host's names, and kNoRulesTargetFormat.
    struct TargetFormatEntry {
        std::uint32_t number;
        const char* name;   // e.g. "MPEG2-DVD"
        const char* alias;  // command-line name, e.g. "dvd"
    };
    static const std::vector<TargetFormatEntry>& TargetFormats();
    // The entry whose name or alias is text (case-sensitive), or null.
    static const TargetFormatEntry* FindTargetFormat(std::string_view text);

private:
    struct Slot;
    VResult Dispatch(std::uint32_t propertyId, CVProperty* previous, CVProperty* proposed,
                     IVPropertyChangeSink* sink, std::uint32_t mode);
    void FinishCall(Slot& slot);

    mutable std::mutex lock;                   // guards slots, nextId and every Slot
    std::condition_variable callFinished;      // signalled whenever a callback returns
    std::vector<std::shared_ptr<Slot>> slots;  // live registrations, in the order made
    std::uint32_t nextId = 1;                  // 0 once every id has been issued
    std::mutex changeLock;                     // one property change at a time
    std::vector<std::uint32_t> addedFormats;   // by ListTargetFormat, under changeLock
    std::atomic<std::thread::id> changeOwner{};
    CVEnumProperty* targetFormatProperty;
};

// The encode-log sink: records lines with severity, prefix and indentation, and hands
// each to a printer if one is set.
class PCMAUDIO_RUNTIME_API EncodeLogSink final : public VObject<EncodeLogSink, IVEncodeLog> {
public:
    static constexpr InterfaceEntry<EncodeLogSink> kInterfaceTable[] = {
        Expose<EncodeLogSink, IVEncodeLog>(),
        Expose<EncodeLogSink, IVUnknown>(),
    };
    struct Line {
        std::uint32_t severity;
        std::uint32_t indent;
        bool hasPrefix;
        UTF16String prefix;
        UTF16String text;
    };
    EncodeLogSink();

    VResult LogText(const UTF16Char* text, std::uint32_t severity,
                    const UTF16Char* prefix) override;
    VResult Reserved5() override;
    VResult Reserved6() override;
    VResult SetIndent(std::uint32_t level) override;
    VResult GetIndent(std::uint32_t* level) override;

    // Recording can be turned off for long jobs (the printer still sees every line).
    void SetRecording(bool record);
    std::vector<Line> Lines() const;
    void Clear();
    // The line as a person reads it: two blanks per level, the prefix, the text (UTF-8).
    static std::string Format(const Line& line);
    // Called outside the sink's lock for every line as it arrives.
    void SetPrinter(std::function<void(const Line&)> printer);

private:
    mutable std::mutex lock;
    std::vector<Line> lines;
    std::uint32_t indent = 0;
    bool recording = true;
    // Shared so that each line copies a pointer, not the callable, under the lock.
    std::shared_ptr<const std::function<void(const Line&)>> printer;
};

// A settings source, as a host hands one to ApplySettingsSource: its vault query
// answers with the given vault (a reference for the caller, or null) and the given
// result, and records how it was called, for a check of the plug-in's side.
class PCMAUDIO_RUNTIME_API SettingsSource final : public VObject<SettingsSource, IVSettingsSource> {
public:
    static constexpr InterfaceEntry<SettingsSource> kInterfaceTable[] = {
        Expose<SettingsSource, IVSettingsSource>(),
        Expose<SettingsSource, IVUnknown>(),
    };
    // vault may be null; the source keeps a reference of its own.
    SettingsSource(CVPropertyVault* vault, VResult result);

    // The unused slots, three to a line.
    // clang-format off
#define CORVEL_RUNTIME_UNUSED_SLOT(n) \
    VResult Reserved##n(void*) override { return kVResultNotSupported; }
    CORVEL_RUNTIME_UNUSED_SLOT(4) CORVEL_RUNTIME_UNUSED_SLOT(5) CORVEL_RUNTIME_UNUSED_SLOT(6)
    CORVEL_RUNTIME_UNUSED_SLOT(7) CORVEL_RUNTIME_UNUSED_SLOT(8) CORVEL_RUNTIME_UNUSED_SLOT(9)
    CORVEL_RUNTIME_UNUSED_SLOT(10) CORVEL_RUNTIME_UNUSED_SLOT(11) CORVEL_RUNTIME_UNUSED_SLOT(12)
    CORVEL_RUNTIME_UNUSED_SLOT(13) CORVEL_RUNTIME_UNUSED_SLOT(14) CORVEL_RUNTIME_UNUSED_SLOT(15)
    CORVEL_RUNTIME_UNUSED_SLOT(16) CORVEL_RUNTIME_UNUSED_SLOT(17) CORVEL_RUNTIME_UNUSED_SLOT(18)
    CORVEL_RUNTIME_UNUSED_SLOT(19) CORVEL_RUNTIME_UNUSED_SLOT(20) CORVEL_RUNTIME_UNUSED_SLOT(21)
    CORVEL_RUNTIME_UNUSED_SLOT(22) CORVEL_RUNTIME_UNUSED_SLOT(23) CORVEL_RUNTIME_UNUSED_SLOT(24)
    CORVEL_RUNTIME_UNUSED_SLOT(25) CORVEL_RUNTIME_UNUSED_SLOT(26)
#undef CORVEL_RUNTIME_UNUSED_SLOT
        // clang-format on

        // Sets *vault to the vault (null for none) and returns the result; a null vault
        // pointer gets kVResultNullPointer.
        VResult GetPropertyVault(std::uint32_t selector, CVPropertyVault** vault) override;

    struct Call {
        std::uint32_t selector;
        bool outGiven;        // the caller passed a place for the vault
        bool outStartedNull;  // and that place held null when the call began
    };
    // Every call of GetPropertyVault so far, in order.
    std::vector<Call> Calls() const;

private:
    ~SettingsSource() override;

    VPtr<CVPropertyVault> vault;
    const VResult result;
    mutable std::mutex lock;  // guards calls
    std::vector<Call> calls;
};

// A whole host: the services registered with a services manager, a host context and a
// log sink. Which services exist can be chosen, to exercise plug-ins against hosts
// that lack some.
struct ReferenceHostOptions {
    bool memoryService = true;
    bool stringService = true;
    bool errorService = true;
    std::uint32_t initialTargetFormat = 4;
};

struct PCMAUDIO_RUNTIME_API ReferenceHost {
    explicit ReferenceHost(const ReferenceHostOptions& options = {});

    VPtr<ServicesManager> servicesManager;
    VPtr<ErrorService> errorService;    // null when the option is off
    StringService* stringService;       // null when off; owned by its references
    VPtr<MemoryService> memoryService;  // null when off
    VPtr<HostContext> hostContext;
    VPtr<EncodeLogSink> logSink;

    ~ReferenceHost();
    ReferenceHost(const ReferenceHost&) = delete;
    ReferenceHost& operator=(const ReferenceHost&) = delete;
};

}  // namespace Corvel::Runtime
