// The checks of the module's objects: the entry point, every interface through its
// identifier, the iterator's and the codec's operations with good and bad arguments,
// and the input description.
#include <cstring>

#include "corvel/IVSettingsSource.h"
#include "validate/Cases.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::ToUTF16;
using Runtime::ToUTF8;

namespace {

// The outcome of one interface lookup: the returned code and what the out pointer held afterwards.
// Ask fills it, ExpectHandOut and ExpectNoInterface judge it, and Drop gives back its reference.
// The pointer can be null, the Untouched() marker or an interface, so it has to be compared with
// the first two before anything is called through it.
struct Query {
    VResult result;
    void* out;
};

// QueryInterface with an out pointer that starts at a known address, so that a call
// that leaves it alone is seen.
Query Ask(IVUnknown* object, const _VGUID& id) {
    // Starting from the marker keeps three endings apart: still the marker means the call did not
    // write, null means it cleared the pointer, and another value means it handed something out.
    // Starting from null would merge the first two, and ExpectNoInterface depends on telling them
    // apart.
    void* out = Untouched();
    const VResult result = object->QueryInterface(id, &out);
    return {result, out};
}

// Releases only after a successful code and only a pointer that is neither null nor the marker, so
// a Query can be passed here after a failed lookup as well. The cast starts from void* and adjusts
// nothing, so it relies on the handed-out address being usable as an IVUnknown pointer.
void Drop(const Query& query) {
    if (query.result == kVResultOK && query.out && query.out != Untouched()) {
        static_cast<IVUnknown*>(query.out)->Release();
    }
}

// Names the identifier in a finding, which is what tells the passes of the lookup loops apart. The
// text takes 38 characters: two braces, four hyphens and 32 hex digits. With the terminator that
// is 39, which fits the 40 of the buffer. A longer format needs a larger buffer, or snprintf cuts
// the text.
std::string IdText(const _VGUID& id) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(id.data1), id.data2, id.data3, id.data4[0], id.data4[1],
                  id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
    return text;
}

// An identifier that differs from a known one in one byte only: the last, or the most
// significant byte of the first field.
_VGUID OneByteOff(_VGUID id, bool lastByte) {
    // Flipping a single bit always gives a different identifier. A last byte of 0x0A becomes 0x0B,
    // and a first field of 0x12345678 becomes 0x13345678. The two variants sit at opposite ends of
    // the identifier, so a comparison that stops early or looks only at a part accepts one of them
    // and is caught.
    if (lastByte) {
        id.data4[7] ^= 0x01;
    } else {
        id.data1 ^= 0x01000000;
    }
    return id;
}

// An interface lookup that must hand out `expected` and add one reference to `counted`.
void ExpectHandOut(Findings& f, const std::string& what, IVUnknown* object, const _VGUID& id,
                   const void* expected, IVUnknown* counted) {
    // The count is read before the lookup and again while its reference is still held. `counted`
    // is a parameter of its own because the object asked need not be the one whose count is
    // watched: the output-properties facet is asked, but the codec's count must rise.
    const std::uint32_t before = CountOf(counted);
    const Query query = Ask(object, id);
    if (f.Code(what, query.result, kVResultOK)) {
        f.True(query.out == expected, what + " handed out another pointer");
        f.Equal(what + ": reference count afterwards", CountOf(counted), before + 1);
    }
    // This has to come after the count was compared. On a failed lookup it does nothing, and on a
    // successful one it returns the count to `before`, which lets several of these checks follow
    // one another on one object.
    Drop(query);
}

// An interface lookup that must fail with a null out pointer.
void ExpectNoInterface(Findings& f, const std::string& what, IVUnknown* object,
                       const _VGUID& id) {
    const Query query = Ask(object, id);
    f.Code(what, query.result, kVResultNoInterface);
    // A failed lookup must actively write null. That is a stricter rule than the one for
    // CreateCodec and GetInputProperties, whose refusals must leave the out pointer as it was. The
    // message says which way the rule was broken: pointer not written at all, or something else
    // left in it.
    f.True(query.out == nullptr, what + " left " +
                                     (query.out == Untouched() ? std::string("the out pointer untouched")
                                                               : std::string("a pointer")) +
                                     ", not null");
    // Has an effect only if the lookup succeeded against expectation. The reference is then given
    // back, and the count checks that follow in the same case are not disturbed by it.
    Drop(query);
}

// Sums the acquisitions of the three services by name. The counts are unsigned and cannot cancel
// each other out, so a total of 0 shows that none of the three was acquired. A service added to
// the host has to be added here too, or the zero checks overlook it.
std::uint32_t Acquisitions(ReferenceHost& host) {
    return host.servicesManager->AcquireCount(kMemoryServiceName) +
           host.servicesManager->AcquireCount(kStringServiceName) +
           host.servicesManager->AcquireCount(kErrorServiceName);
}

std::string Text(const UTF16Char* buffer) { return ToUTF8(buffer); }

// A size count for calls whose answer is not looked at.
std::uint32_t* Untouched32() {
    // The variable is shared by all callers and keeps whatever the last call wrote, so it must not
    // be read as a result. It serves where a non-null size pointer is needed to get past the null
    // check, as in the unknown-key call without an error service.
    static std::uint32_t size;
    return &size;
}

// Filler for name buffers. It is not zero, so an unwritten buffer cannot pass as a terminated
// string, and it occurs in none of the expected names. A unit that still holds it was not written.
constexpr UTF16Char kFill = 0xBEEF;

// --- Entry point -------------------------------------------------------------------------

void EntryNullOut(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    ReferenceHost host;
    // Both host arguments are valid here, so the null out pointer is the only reason to refuse.
    // The acquisition total below must be 0, which means the argument is checked before any
    // service is taken.
    f.Code("VGetCodecIterator(null, ...)",
           entry(nullptr, host.servicesManager.Get(), host.hostContext.Get()),
           kVResultNullPointer);
    f.Equal("services acquired", Acquisitions(host), 0u);
}

void EntryIteratorPerCall(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    ReferenceHost host;
    // The iterators are declared after the host and are therefore destroyed before it, in reverse
    // order of declaration. Their last releases still find a living host. Keep that order when
    // adding objects that come from the module.
    VPtr<IVCodecIterator> first;
    VPtr<IVCodecIterator> second;
    f.Code("first VGetCodecIterator", entry(first.Put(), host.servicesManager.Get(), host.hostContext.Get()), kVResultOK);
    f.Code("second VGetCodecIterator", entry(second.Put(), host.servicesManager.Get(), host.hostContext.Get()), kVResultOK);
    if (!f.True(first && second, "an entry call gave no iterator")) return;
    f.True(first.Get() != second.Get(), "two entry calls gave the same iterator");
    f.Equal("a new iterator's reference count", CountOf(first.Get()), 1u);
    // This host's memory service stays unused because the module took that of the first host that
    // called it. EntryMemoryServiceOnce checks the same rule from the first host's side.
    f.Equal("memory service acquisitions by a later host",
            host.servicesManager->AcquireCount(kMemoryServiceName), 0u);
}

void EntryWithoutServicesManager(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    ReferenceHost host;
    // The starting count is taken before the entry call. If the module holds the context through
    // the iterator, the count rises inside the block below and must be back at this value once the
    // block has ended.
    const std::uint32_t contextCount = CountOf(host.hostContext.Get());
    {
        VPtr<IVCodecIterator> iterator;
        f.Code("VGetCodecIterator without a services manager",
               entry(iterator.Put(), nullptr, host.hostContext.Get()), kVResultOK);
        if (!f.True(static_cast<bool>(iterator), "no iterator without a services manager")) return;
        // A missing services manager is not an error at the entry point, it only shows when a
        // codec is requested. The out pointer starts at the marker because a refused CreateCodec
        // must not write it, not even with null.
        IVCodecInfo* codec = static_cast<IVCodecInfo*>(Untouched());
        f.Code("CreateCodec without a services manager", iterator->CreateCodec(0, &codec),
               kVResultNoServicesManager);
        f.True(codec == Untouched(), "the refused CreateCodec wrote its out pointer");
        if (codec != Untouched() && codec) codec->Release();
        f.Equal("registrations on the host context", host.hostContext->Registrations().size(), 0u);
    }
    // Read outside the block on purpose: the iterator is released at its closing brace, and a
    // count taken before that could still include the iterator's own reference.
    f.Equal("host context references after the iterator is gone",
            CountOf(host.hostContext.Get()), contextCount);
    f.Equal("services acquired", Acquisitions(host), 0u);
}

void EntryWithoutHostContext(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    ReferenceHost host;
    VPtr<IVCodecIterator> iterator;
    f.Code("VGetCodecIterator without a host context", entry(iterator.Put(), host.servicesManager.Get(), nullptr), kVResultOK);
    if (!f.True(static_cast<bool>(iterator), "no iterator without a host context")) return;
    VResult result = kVResultOK;
    const VPtr<IVCodecInfo2> codec = CreateCodec(*iterator, &result);
    if (!f.True(static_cast<bool>(codec), "CreateCodec without a host context failed: " + HexCode(result))) return;
    // The settings are built all the same; there is nowhere to register them.
    const VPtr<CVPropertyVault> vault = VaultOf(*codec);
    // Stays 0 if there is no vault, so a missing vault is reported as 0 properties against the
    // expected 4 and needs no check of its own. Four is also the number of registrations that a
    // codec makes on a host context, as the codec-outlives-iterator case expects.
    std::uint32_t count = 0;
    if (vault) vault->GetPropertyCount(&count);
    f.Equal("properties in the vault", count, 4u);
    ExpectSettings(f, "a codec without a host context", *codec, 48000, 16, 2);
}

void EntryHostWithoutStringService(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    Corvel::Runtime::ReferenceHostOptions options;
    options.stringService = false;
    ReferenceHost host(options);
    // The codec is refused halfway, when the error service may already have been taken. Comparing
    // this count with the one after the block shows whether the refused codec gave everything
    // back.
    const std::uint32_t errors = CountOf(host.errorService.Get());
    {
        VPtr<IVCodecIterator> iterator;
        f.Code("VGetCodecIterator", entry(iterator.Put(), host.servicesManager.Get(), host.hostContext.Get()), kVResultOK);
        if (!f.True(static_cast<bool>(iterator), "no iterator")) return;
        IVCodecInfo* codec = static_cast<IVCodecInfo*>(Untouched());
        // The result differs from the one without a services manager: here the manager exists, but
        // the settings cannot be built without the string service. No registration may remain on
        // the host context afterwards.
        f.Code("CreateCodec without a string service", iterator->CreateCodec(0, &codec), kVResultSettingsUnavailable);
        f.True(codec == Untouched(), "the refused CreateCodec wrote its out pointer");
    }
    f.Equal("error service references after the refused codec", CountOf(host.errorService.Get()), errors);
    f.Equal("registrations after the refused codec", host.hostContext->Registrations().size(), 0u);
}

void EntryHostWithoutErrorService(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    Corvel::Runtime::ReferenceHostOptions options;
    options.errorService = false;
    // Without the error service there is nowhere to send reports, yet codes and values have to be
    // the same as with it. The calls below therefore pick operations that report in other cases:
    // CheckFeature, an unknown property key and a refused channel type.
    ReferenceHost host(options);
    VPtr<IVCodecIterator> iterator;
    f.Code("VGetCodecIterator", entry(iterator.Put(), host.servicesManager.Get(), host.hostContext.Get()), kVResultOK);
    if (!f.True(static_cast<bool>(iterator), "no iterator")) return;
    VResult result = kVResultOK;
    const VPtr<IVCodecInfo2> codec = CreateCodec(*iterator, &result);
    if (!f.True(static_cast<bool>(codec), "CreateCodec without an error service failed: " + HexCode(result))) return;
    // Reports are skipped; the results stay.
    f.Code("CheckFeature", codec->CheckFeature(), kVResultNotSupported);
    f.Code("GetCodecProperty with an unknown key", codec->GetCodecProperty(3, nullptr, nullptr, Untouched32(), nullptr, nullptr), kVResultUnknownKey);
    const VPtr<IVInputProperties> input = InputOf(*codec);
    if (f.True(static_cast<bool>(input), "no input description")) {
        f.Code("SetChannelType(2)", input->SetChannelType(2), kVResultBadValue);
    }
    std::uint32_t fourCC = 0;
    codec->GetFourCC(&fourCC);
    f.Equal("GetFourCC", fourCC, 0x50434D41u);
}

void EntryMemoryServiceOnce(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    // The check needs a host that made the first entry call in this process and is still alive; a
    // host created here would come too late. The pointer is dereferenced without a test, so the
    // settings must carry an anchor host before this case runs.
    ReferenceHost& anchor = *settings.anchorHost;
    f.Equal("memory service acquisitions by the first host",
            anchor.servicesManager->AcquireCount(kMemoryServiceName), 1u);
    {
        VPtr<IVCodecIterator> again;
        f.Code("a second VGetCodecIterator with the first host",
               entry(again.Put(), anchor.servicesManager.Get(), anchor.hostContext.Get()),
               kVResultOK);
    }
    f.Equal("memory service acquisitions after a second entry call",
            anchor.servicesManager->AcquireCount(kMemoryServiceName), 1u);
    // No release is expected even though the iterator of the second entry call is already gone:
    // the module holds the service for itself and not on behalf of an iterator.
    f.Equal("memory service releases", anchor.servicesManager->ReleaseCount(kMemoryServiceName), 0u);
    ReferenceHost fresh;
    // The reference count of a memory service that the module has not touched, taken before the
    // entry call with this host. It is the baseline for the last check: if an unused service
    // stands at 1, the first host's must stand at 2, and the difference is the module's one
    // reference. This assumes that both hosts are set up alike.
    const std::uint32_t unused = CountOf(fresh.memoryService.Get());
    {
        VPtr<IVCodecIterator> iterator;
        // The returned code is not looked at, since other cases check it. Only the effect on the
        // services manager's counter matters here.
        entry(iterator.Put(), fresh.servicesManager.Get(), fresh.hostContext.Get());
    }
    f.Equal("memory service acquisitions by a later host",
            fresh.servicesManager->AcquireCount(kMemoryServiceName), 0u);
    f.Equal("references the module keeps on the first host's memory service",
            CountOf(anchor.memoryService.Get()) - unused, 1u);
}

// The case functions are local to this file and are reached only through their tables, so a
// function without an entry is not run. The name in the entry is a string of its own and has to be
// kept in step by hand when a function is renamed.
const CaseTable<const RunSettings> kEntryCases = {
    {"entry.null-out", 1, EntryNullOut},
    {"entry.iterator-per-call", 1, EntryIteratorPerCall},
    {"entry.without-services-manager", 1, EntryWithoutServicesManager},
    {"entry.without-host-context", 1, EntryWithoutHostContext},
    {"entry.host-without-string-service", 1, EntryHostWithoutStringService},
    {"entry.host-without-error-service", 1, EntryHostWithoutErrorService},
    {"entry.memory-service-once", 1, EntryMemoryServiceOnce},
};

}  // namespace

// Stands outside the unnamed namespace because it is called from elsewhere, while the cases and
// their table stay private. The other Run functions of this file follow the same pattern, each
// with the table above it.
void RunEntryChecks(const RunSettings& settings, Reporter& reporter) {
    RunCases(kEntryCases, settings, reporter);
}

// --- Interfaces ------------------------------------------------------------------------

namespace {

void InterfacesIterator(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecIterator* iterator = &rig.Iterator();
    // The mark separates reports made while the rig was set up from those of the lookups. The
    // empty list at the end means that the iterator reports nothing, even for its two failed
    // lookups. The codec behaves differently and reports each failed lookup.
    const std::size_t mark = rig.Mark();
    ExpectHandOut(f, "QueryInterface(IVCodecIterator)", iterator, IVCodecIterator::iid, iterator, iterator);
    ExpectHandOut(f, "QueryInterface(IVUnknown)", iterator, IVUnknown::iid, iterator, iterator);
    ExpectNoInterface(f, "QueryInterface(IVCodecInfo) on the iterator", iterator, IVCodecInfo::iid);
    ExpectNoInterface(f, "QueryInterface(IVCodecIterator, last byte off)", iterator,
                      OneByteOff(IVCodecIterator::iid, true));
    ExpectReports(f, "the iterator's lookups", rig.ReportsSince(mark), {});
}

void InterfacesCodec(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2* codec = &rig.Codec();
    const std::size_t mark = rig.Mark();
    // All three identifiers must give the same address as the codec pointer itself, and each
    // lookup must add one reference to it. The output-properties interface is the exception and
    // has a case of its own.
    ExpectHandOut(f, "QueryInterface(IVCodecInfo)", codec, IVCodecInfo::iid, codec, codec);
    ExpectHandOut(f, "QueryInterface(IVCodecInfo2)", codec, IVCodecInfo2::iid, codec, codec);
    ExpectHandOut(f, "QueryInterface(IVUnknown)", codec, IVUnknown::iid, codec, codec);
    ExpectReports(f, "the codec's lookups", rig.ReportsSince(mark), {});
}

void InterfacesCodecOutputFacet(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2* codec = &rig.Codec();
    // The facet is a second pointer to the same object and has no count of its own. With n
    // references at the start, the lookup gives n+1, AddRef through the facet n+2, and the main
    // pointer must show n+2 too. Release through the facet returns to n+1, and the last line to n.
    const std::uint32_t before = CountOf(codec);
    const Query query = Ask(codec, IVCodecOutputProperties::iid);
    if (!f.Code("QueryInterface(IVCodecOutputProperties)", query.result, kVResultOK)) return;
    auto* facet = static_cast<IVCodecOutputProperties*>(query.out);
    if (!f.True(facet != nullptr && query.out != Untouched(), "no output-properties pointer")) return;
    f.True(query.out != static_cast<void*>(codec), "the output-properties facet is the main pointer");
    f.Equal("codec references after the lookup", CountOf(codec), before + 1);
    f.Equal("AddRef through the facet", facet->AddRef(), before + 2);
    f.Equal("the count seen through the main pointer", CountOf(codec), before + 2);
    f.Equal("Release through the facet", facet->Release(), before + 1);
    // Asked through the facet, the codec's interfaces must lead back to the main pointer.
    // IVUnknown matters most, because under COM rules its pointer is what identifies an object, so
    // both ways in must give the same one. In all three lookups the codec's count is the one
    // watched.
    ExpectHandOut(f, "the facet's QueryInterface(IVCodecInfo2)", facet, IVCodecInfo2::iid, codec, codec);
    ExpectHandOut(f, "the facet's QueryInterface(IVUnknown)", facet, IVUnknown::iid, codec, codec);
    ExpectHandOut(f, "the facet's QueryInterface(IVCodecOutputProperties)", facet,
                  IVCodecOutputProperties::iid, facet, codec);
    // Gives back the reference from the lookup at the top of the case. It comes last because
    // `facet` is used up to here, and its return value doubles as the check that the lookups in
    // between left nothing behind.
    f.Equal("Release of the lookup's reference", facet->Release(), before);
}

void InterfacesCodecFacade(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2* codec = &rig.Codec();
    const std::size_t mark = rig.Mark();
    // Unlike the output-properties facet, each facade lookup creates a new object with a count of
    // its own that starts at 1. Each facade also holds one reference on the codec, so two of them
    // raise the codec's count from n to n+2.
    const std::uint32_t before = CountOf(codec);
    const Query first = Ask(codec, IVMPEGAdvancedAudioCodec::iid);
    const Query second = Ask(codec, IVMPEGAdvancedAudioCodec::iid);
    // Both results are checked, so that each failure is reported.
    const bool firstOk = f.Code("first QueryInterface(IVMPEGAdvancedAudioCodec)", first.result, kVResultOK);
    const bool secondOk = f.Code("second QueryInterface(IVMPEGAdvancedAudioCodec)", second.result, kVResultOK);
    // Both lookups must have succeeded before their pointers are compared. The facades are dropped
    // after the block and not inside it, so one successful lookup is given back even if the other
    // one failed.
    const bool ok = firstOk && secondOk;
    if (ok && f.True(first.out && second.out && first.out != Untouched() && second.out != Untouched(),
                     "a lookup gave no facade")) {
        f.True(first.out != second.out, "two lookups gave the same facade");
        f.True(first.out != static_cast<void*>(codec), "the facade is the codec itself");
        f.Equal("the first facade's count", CountOf(static_cast<IVUnknown*>(first.out)), 1u);
        f.Equal("the second facade's count", CountOf(static_cast<IVUnknown*>(second.out)), 1u);
        f.Equal("codec references with two facades", CountOf(codec), before + 2);
    }
    Drop(first);
    Drop(second);
    f.Equal("codec references after both facades are released", CountOf(codec), before);
    ExpectReports(f, "the facade lookups", rig.ReportsSince(mark), {});
}

void InterfacesCodecUnknownId(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2* codec = &rig.Codec();
    const std::uint32_t before = CountOf(codec);
    const _VGUID known[] = {IVCodecInfo::iid, IVCodecInfo2::iid, IVMPEGAdvancedAudioCodec::iid,
                            IVCodecOutputProperties::iid, IVUnknown::iid};
    // Five identifiers with two variants each make ten lookups. The mark is taken anew in every
    // pass, so each failed lookup has to account for exactly one report under the codec's source,
    // and a missing or doubled one is tied to its identifier.
    for (const _VGUID& id : known) {
        for (const bool lastByte : {true, false}) {
            const _VGUID off = OneByteOff(id, lastByte);
            const std::size_t mark = rig.Mark();
            const std::string what = "QueryInterface(" + IdText(off) + ")";
            ExpectNoInterface(f, what, codec, off);
            ExpectReports(f, what, rig.ReportsSince(mark), {{kVResultNoInterface, kCodecSource, nullptr}});
        }
    }
    // No object answers for another: the input description has its own operation.
    for (const _VGUID& id : {IVInputProperties::iid, IVCodecIterator::iid, IVSettingsSource::iid}) {
        const std::size_t mark = rig.Mark();
        const std::string what = "QueryInterface(" + IdText(id) + ") on the codec";
        ExpectNoInterface(f, what, codec, id);
        ExpectReports(f, what, rig.ReportsSince(mark), {{kVResultNoInterface, kCodecSource, nullptr}});
    }
    f.Equal("codec references after the failed lookups", CountOf(codec), before);
}

void InterfacesInputDescription(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const VPtr<IVInputProperties> input = InputOf(rig.Codec());
    if (!f.True(static_cast<bool>(input), "GetInputProperties gave no input description")) return;
    IVInputProperties* object = input.Get();
    ExpectHandOut(f, "QueryInterface(IVInputProperties)", object, IVInputProperties::iid, object, object);
    ExpectHandOut(f, "QueryInterface(IVUnknown)", object, IVUnknown::iid, object, object);
    // One identifier belongs to another object and the other is one bit away from the object's
    // own. The input description reports both failures under its own source, kInputSource, and not
    // under that of the codec it came from.
    for (const _VGUID& id : {IVCodecInfo::iid, OneByteOff(IVInputProperties::iid, true)}) {
        const std::size_t mark = rig.Mark();
        const std::string what = "QueryInterface(" + IdText(id) + ") on the input description";
        ExpectNoInterface(f, what, object, id);
        ExpectReports(f, what, rig.ReportsSince(mark), {{kVResultNoInterface, kInputSource, nullptr}});
    }
}

void InterfacesFacade(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(rig.Codec());
    if (!f.True(static_cast<bool>(facade), "no facade")) return;
    IVMPEGAdvancedAudioCodec* object = facade.Get();
    // One mark covers the whole case, because the facade stays silent on failed lookups too. For
    // the same identifiers the codec would answer IVCodecInfo, IVCodecInfo2 and
    // IVCodecOutputProperties, so a lookup must not be passed on to it.
    const std::size_t mark = rig.Mark();
    ExpectHandOut(f, "QueryInterface(IVMPEGAdvancedAudioCodec)", object, IVMPEGAdvancedAudioCodec::iid, object, object);
    ExpectHandOut(f, "QueryInterface(IVUnknown)", object, IVUnknown::iid, object, object);
    // The facade never hands out the codec.
    for (const _VGUID& id : {IVCodecInfo::iid, IVCodecInfo2::iid, IVCodecOutputProperties::iid,
                             IVInputProperties::iid, OneByteOff(IVMPEGAdvancedAudioCodec::iid, true)}) {
        ExpectNoInterface(f, "the facade's QueryInterface(" + IdText(id) + ")", object, id);
    }
    ExpectReports(f, "the facade's lookups", rig.ReportsSince(mark), {});
}

const CaseTable<const RunSettings> kInterfaceCases = {
    {"interfaces.iterator", 1, InterfacesIterator},
    {"interfaces.codec", 1, InterfacesCodec},
    {"interfaces.codec-output-facet", 1, InterfacesCodecOutputFacet},
    {"interfaces.codec-facade", 1, InterfacesCodecFacade},
    {"interfaces.codec-unknown-id", 1, InterfacesCodecUnknownId},
    {"interfaces.input-description", 1, InterfacesInputDescription},
    {"interfaces.facade", 1, InterfacesFacade},
};

}  // namespace

void RunInterfaceChecks(const RunSettings& settings, Reporter& reporter) {
    RunCases(kInterfaceCases, settings, reporter);
}

// --- Iterator ------------------------------------------------------------------------

namespace {

void IteratorCounts(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecIterator& iterator = rig.Iterator();
    const std::size_t mark = rig.Mark();
    // The 77 is a value that no correct answer gives. A call that returns success without writing
    // its result is then seen in the comparison. Counts and lengths throughout these cases are
    // reset to it before a call whose result is checked.
    std::uint32_t count = 77;
    if (f.Code("GetCodecTypeCount", iterator.GetCodecTypeCount(&count), kVResultOK)) {
        f.Equal("GetCodecTypeCount", count, 1u);
    }
    f.Code("GetCodecTypeCount(null)", iterator.GetCodecTypeCount(nullptr), kVResultNullPointer);
    count = 77;
    if (f.Code("GetCodecCount", iterator.GetCodecCount(&count), kVResultOK)) {
        f.Equal("GetCodecCount", count, 1u);
    }
    f.Code("GetCodecCount(null)", iterator.GetCodecCount(nullptr), kVResultNullPointer);
    // The reserved operations succeed on the iterator even with a null argument. On the codec most
    // of them answer with an error and a report, so the two must not be treated alike.
    f.Code("Reserved1", iterator.Reserved1(nullptr), kVResultOK);
    f.Code("Reserved2", iterator.Reserved2(nullptr), kVResultOK);
    ExpectReports(f, "the iterator", rig.ReportsSince(mark), {});
}

void IteratorTypeName(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecIterator& iterator = rig.Iterator();
    const std::size_t mark = rig.Mark();
    std::uint32_t length = 77;
    // With a null buffer the call only gives the length. For a type name the length includes the
    // terminator: "Audio" has five letters, the answer is 6. GetFormatName counts the same way,
    // but GetCodecName does not.
    if (f.Code("GetCodecTypeName(0, null, &n)", iterator.GetCodecTypeName(0, nullptr, &length), kVResultOK)) {
        f.Equal("its length", length, 6u);
    }
    UTF16Char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    if (f.Code("GetCodecTypeName(0, buffer, &n)", iterator.GetCodecTypeName(0, buffer, &length), kVResultOK)) {
        f.Equal("its length", length, 6u);
        // Text receives no length, so the terminator is checked before the buffer is read as a
        // string. Six units are written, at indexes 0 to 5, and index 6 must still hold the
        // filler.
        if (f.True(buffer[5] == 0, "the name is not terminated at its sixth character")) {
            f.Equal("the name", Text(buffer), "Audio");
        }
        f.True(buffer[6] == kFill, "GetCodecTypeName wrote past the 6 characters");
    }
    ExpectReports(f, "the iterator", rig.ReportsSince(mark), {});
}

void IteratorTypeNameBadArguments(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecIterator& iterator = rig.Iterator();
    const std::size_t mark = rig.Mark();
    UTF16Char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    std::uint32_t length = 77;
    // Index 1 is the first invalid one, since the iterator offers a single type. A refusal must
    // leave both the length and the buffer as they were, unlike a failed interface lookup, which
    // clears its out pointer.
    f.Code("GetCodecTypeName(1, buffer, &n)", iterator.GetCodecTypeName(1, buffer, &length), kVResultOutOfRange);
    f.Equal("the length after index 1", length, 77u);
    f.True(buffer[0] == kFill, "index 1 wrote into the buffer");
    f.Code("GetCodecTypeName(0, buffer, null)", iterator.GetCodecTypeName(0, buffer, nullptr), kVResultNullPointer);
    // Both arguments are wrong here, the index and the length pointer. The expected code shows the
    // order of the checks: the null pointer is found before the index is judged. Swapping the two
    // checks in the module would change this answer to kVResultOutOfRange.
    f.Code("GetCodecTypeName(1, buffer, null)", iterator.GetCodecTypeName(1, buffer, nullptr), kVResultNullPointer);
    ExpectReports(f, "the iterator", rig.ReportsSince(mark), {});
}

void IteratorCreateCodec(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecIterator& iterator = rig.Iterator();
    const std::size_t mark = rig.Mark();
    IVCodecInfo* codec = static_cast<IVCodecInfo*>(Untouched());
    // The iterator holds one codec, so index 1 is out of range. The marker in the out pointer
    // shows that the refusal came before anything was written, and neither this refusal nor the
    // one for a null pointer is reported.
    f.Code("CreateCodec(1, &p)", iterator.CreateCodec(1, &codec), kVResultOutOfRange);
    f.True(codec == Untouched(), "CreateCodec(1) wrote its out pointer");
    f.Code("CreateCodec(0, null)", iterator.CreateCodec(0, nullptr), kVResultNullPointer);
    VPtr<IVCodecInfo> first;
    VPtr<IVCodecInfo> second;
    f.Code("CreateCodec(0, &p)", iterator.CreateCodec(0, first.Put()), kVResultOK);
    f.Code("a second CreateCodec(0, &p)", iterator.CreateCodec(0, second.Put()), kVResultOK);
    if (f.True(first && second, "CreateCodec gave no codec")) {
        f.True(first.Get() != second.Get(), "two CreateCodec calls gave the same codec");
        // AddRef answers the new count. An answer of 2 therefore means that the codec came with
        // exactly one reference, the one held by `first`. The Release that follows takes back the
        // extra one, so that the smart pointer's own release is again the last.
        f.Equal("AddRef on a new codec", first->AddRef(), 2u);
        first->Release();
    }
    ExpectReports(f, "the iterator and the new codecs", rig.ReportsSince(mark), {});
}

void IteratorCodecOutlivesIterator(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    VResult result = kVResultOK;
    // A codec of the case's own, next to the one that the rig made. After the rig has let go, this
    // pointer is what keeps the codec alive, and the calls below show that it still works.
    VPtr<IVCodecInfo2> codec = CreateCodec(rig.Iterator(), &result);
    if (!f.True(static_cast<bool>(codec), "CreateCodec failed: " + HexCode(result))) return;
    rig.ReleaseCodec();
    std::uint32_t fourCC = 0;
    f.Code("GetFourCC after the iterator is gone", codec->GetFourCC(&fourCC), kVResultOK);
    f.Equal("GetFourCC after the iterator is gone", fourCC, 0x50434D41u);
    // Four registrations belong to one codec. The rig's codec must have withdrawn its own when it
    // was released, while those of the codec still held must stay. A sum of 8 would mean the
    // first, and 0 that too much was withdrawn.
    f.Equal("registrations of the remaining codec", rig.Host().hostContext->Registrations().size(), 4u);
}

const CaseTable<const RunSettings> kIteratorCases = {
    {"iterator.counts", 1, IteratorCounts},
    {"iterator.type-name", 1, IteratorTypeName},
    {"iterator.type-name-bad-arguments", 1, IteratorTypeNameBadArguments},
    {"iterator.create-codec", 1, IteratorCreateCodec},
    {"iterator.codec-outlives-iterator", 1, IteratorCodecOutlivesIterator},
};

}  // namespace

void RunIteratorChecks(const RunSettings& settings, Reporter& reporter) {
    RunCases(kIteratorCases, settings, reporter);
}

// --- Codec identity and queries ------------------------------------------------------

namespace {

void CodecFormat(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const std::size_t mark = rig.Mark();
    std::uint32_t count = 77;
    if (f.Code("GetFormatCount", codec.GetFormatCount(&count), kVResultOK)) f.Equal("GetFormatCount", count, 1u);
    f.Code("GetFormatCount(null)", codec.GetFormatCount(nullptr), kVResultNullPointer);
    std::uint32_t length = 77;
    // The format name's length includes the terminator, as with the iterator's type name: "PCM"
    // gives 4. The terminator is then at index 3, and index 4 must still hold the filler.
    if (f.Code("GetFormatName(0, null, &n)", codec.GetFormatName(0, nullptr, &length), kVResultOK)) {
        f.Equal("the format name's length", length, 4u);
    }
    UTF16Char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    if (f.Code("GetFormatName(0, buffer, &n)", codec.GetFormatName(0, buffer, &length), kVResultOK)) {
        f.Equal("the format name's length", length, 4u);
        if (f.True(buffer[3] == 0, "the format name is not terminated at its fourth character")) {
            f.Equal("the format name", Text(buffer), "PCM");
        }
        f.True(buffer[4] == kFill, "GetFormatName wrote past 4 characters");
    }
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    f.Code("GetFormatName(1, buffer, &n)", codec.GetFormatName(1, buffer, &length), kVResultOutOfRange);
    // The length and the first unit are checked together, since a refused index must change
    // neither. None of the refusals in this case is reported, not even the null length pointer,
    // which GetCodecName does report.
    f.True(length == 77 && buffer[0] == kFill, "GetFormatName(1) wrote something");
    f.Code("GetFormatName(0, buffer, null)", codec.GetFormatName(0, buffer, nullptr), kVResultNullPointer);
    f.Code("Reserved6", codec.Reserved6(nullptr), kVResultOK);
    ExpectReports(f, "the format operations", rig.ReportsSince(mark), {});
}

void CodecName(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    std::uint32_t length = 77;
    // This length does not include the terminator: "PCM Audio" has nine characters and the answer
    // is 9. A caller who sizes a buffer from it must add one unit, because ten are written when a
    // buffer is given, as the checks of indexes 9 and 10 below show.
    if (f.Code("GetCodecName(null, &n)", codec.GetCodecName(nullptr, &length), kVResultOK)) {
        f.Equal("the codec name's length", length, 9u);
    }
    UTF16Char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    if (f.Code("GetCodecName(buffer, &n)", codec.GetCodecName(buffer, &length), kVResultOK)) {
        f.Equal("the codec name's length", length, 9u);
        if (f.True(buffer[9] == 0, "the codec name is not terminated at its tenth character")) {
            f.Equal("the codec name", Text(buffer), "PCM Audio");
        }
        f.True(buffer[10] == kFill, "GetCodecName wrote past 10 characters");
    }
    // Taken only now, so the report list covers the one failing call. The null length pointer must
    // give one report here, while the same mistake in GetFormatName gives none.
    const std::size_t mark = rig.Mark();
    f.Code("GetCodecName(buffer, null)", codec.GetCodecName(buffer, nullptr), kVResultNullPointer);
    ExpectReports(f, "GetCodecName(buffer, null)", rig.ReportsSince(mark), {{kVResultNullPointer, kCodecSource, nullptr}});
}

void CodecLocalizedName(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    std::uint32_t length = 77;
    // Without a buffer the answer is a length of 0 and not 9, although the call succeeds. The
    // length therefore cannot be asked for in advance as with GetCodecName, and the caller has to
    // bring a buffer that is large enough.
    if (f.Code("GetLocalizedCodecName(null, &n)", codec.GetLocalizedCodecName(nullptr, &length), kVResultOK)) {
        f.Equal("the length without a buffer", length, 0u);
    }
    UTF16Char buffer[256];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    if (f.Code("GetLocalizedCodecName(buffer, &n)", codec.GetLocalizedCodecName(buffer, &length), kVResultOK)) {
        f.Equal("the localised name's length", length, 9u);
        if (f.True(buffer[9] == 0, "the localised name is not terminated after 9 characters")) {
            f.Equal("the localised name", Text(buffer), "PCM Audio");
        }
    }
    const std::size_t mark = rig.Mark();
    f.Code("GetLocalizedCodecName(buffer, null)", codec.GetLocalizedCodecName(buffer, nullptr), kVResultNullPointer);
    ExpectReports(f, "GetLocalizedCodecName(buffer, null)", rig.ReportsSince(mark), {{kVResultNullPointer, kCodecSource, nullptr}});
}

void CodecFourcc(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const std::size_t mark = rig.Mark();
    std::uint32_t fourCC = 0;
    if (f.Code("GetFourCC", codec.GetFourCC(&fourCC), kVResultOK)) {
        // Written out by hand instead of using Equal, so that the finding shows the code in
        // hexadecimal. There each byte is one letter: 0x50 is P, 0x43 is C, 0x4D is M and 0x41 is
        // A.
        if (fourCC != 0x50434D41u) f.Add("GetFourCC is " + HexCode(fourCC) + ", not 0x50434D41 (PCMA)");
    }
    f.Code("GetFourCC(null)", codec.GetFourCC(nullptr), kVResultNullPointer);
    ExpectReports(f, "GetFourCC", rig.ReportsSince(mark), {});
}

void CodecCheckFeature(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const std::size_t mark = rig.Mark();
    // The call takes no arguments, and refusal is its regular answer. It still has to be reported
    // once under the codec's source.
    f.Code("CheckFeature", rig.Codec().CheckFeature(), kVResultNotSupported);
    ExpectReports(f, "CheckFeature", rig.ReportsSince(mark), {{kVResultNotSupported, kCodecSource, nullptr}});
}

void CodecInputs(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    std::size_t mark = rig.Mark();
    std::uint32_t count = 77;
    if (f.Code("GetInputCount(0, 0, &n)", codec.GetInputCount(0, 0, &count), kVResultOK)) {
        f.Equal("GetInputCount", count, 1u);
    }
    ExpectReports(f, "GetInputCount(0, 0, &n)", rig.ReportsSince(mark), {});
    // Only the pair (0, 0) names an input. Each selector is set to 1 on its own, so that a module
    // which checks just one of the two is caught by the other pair.
    const struct {
        std::uint32_t first;
        std::uint32_t second;
    } selectors[] = {{1, 0}, {0, 1}};
    for (const auto& s : selectors) {
        // The closing parenthesis is left out on purpose, because the calls below add either \",
        // &n)\", \", &p)\" or \")\" to it. For the first pair the text is \"(1, 0\", and the
        // finding reads GetInputCount(1, 0, &n).
        const std::string args = "(" + std::to_string(s.first) + ", " + std::to_string(s.second);
        mark = rig.Mark();
        count = 77;
        f.Code("GetInputCount" + args + ", &n)", codec.GetInputCount(s.first, s.second, &count), kVResultOutOfRange);
        f.Equal("the count after GetInputCount" + args + ")", count, 77u);
        ExpectReports(f, "GetInputCount" + args + ")", rig.ReportsSince(mark), {{kVResultOutOfRange, kCodecSource, nullptr}});
        mark = rig.Mark();
        IVInputProperties* input = static_cast<IVInputProperties*>(Untouched());
        f.Code("GetInputProperties" + args + ", &p)", codec.GetInputProperties(s.first, s.second, &input), kVResultOutOfRange);
        f.True(input == Untouched(), "GetInputProperties" + args + ") wrote its out pointer");
        ExpectReports(f, "GetInputProperties" + args + ")", rig.ReportsSince(mark), {{kVResultOutOfRange, kCodecSource, nullptr}});
    }
    // Two failing calls share this mark, so the list below expects two reports. The selectors are
    // valid in both, which leaves the null pointer as the only reason to refuse.
    mark = rig.Mark();
    f.Code("GetInputCount(0, 0, null)", codec.GetInputCount(0, 0, nullptr), kVResultNullPointer);
    f.Code("GetInputProperties(0, 0, null)", codec.GetInputProperties(0, 0, nullptr), kVResultNullPointer);
    ExpectReports(f, "the null out pointers", rig.ReportsSince(mark),
                  {{kVResultNullPointer, kCodecSource, nullptr}, {kVResultNullPointer, kCodecSource, nullptr}});

    VPtr<IVInputProperties> first;
    VPtr<IVInputProperties> second;
    f.Code("GetInputProperties(0, 0, &p)", codec.GetInputProperties(0, 0, first.Put()), kVResultOK);
    if (!f.True(static_cast<bool>(first), "GetInputProperties gave no object")) return;
    // Read while `first` is already held. The second call must return the same object and add one
    // reference for the new holder. The input description is thus part of the codec and is not
    // created per call, so values set through one pointer are seen through the other.
    const std::uint32_t count1 = CountOf(first.Get());
    f.Code("a second GetInputProperties(0, 0, &p)", codec.GetInputProperties(0, 0, second.Put()), kVResultOK);
    f.True(first.Get() == second.Get(), "two GetInputProperties calls gave different objects");
    f.Equal("input description references after the second call", CountOf(first.Get()), count1 + 1);
}

void CodecPropertyVault(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    VPtr<CVPropertyVault> first;
    VPtr<CVPropertyVault> second;
    f.Code("GetPropertyVault", codec.GetPropertyVault(first.Put()), kVResultOK);
    if (!f.True(static_cast<bool>(first), "GetPropertyVault gave no vault")) return;
    // The vault follows the same rule as the input description: one object per codec, and one more
    // reference for each call. The null out pointer at the end is refused with a report.
    const std::uint32_t count1 = CountOf(first.Get());
    f.Code("a second GetPropertyVault", codec.GetPropertyVault(second.Put()), kVResultOK);
    f.True(first.Get() == second.Get(), "two GetPropertyVault calls gave different vaults");
    f.Equal("vault references after the second call", CountOf(first.Get()), count1 + 1);
    const std::size_t mark = rig.Mark();
    f.Code("GetPropertyVault(null)", codec.GetPropertyVault(nullptr), kVResultNullPointer);
    ExpectReports(f, "GetPropertyVault(null)", rig.ReportsSince(mark), {{kVResultNullPointer, kCodecSource, nullptr}});
}

void CodecUnsupported(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    using Operation = VResult (IVCodecInfo::*)(void*);
    // Each row carries its expected code, because the refusals are not uniform: slots 17 to 21
    // answer kVResultNotSupported, slots 24 and 25 kVResultFailed. The same code is expected in
    // the report, so `code` is used twice in the loop.
    const struct {
        const char* name;
        Operation operation;
        VResult code;
    } operations[] = {
        {"slot 17", &IVCodecInfo::Reserved17, kVResultNotSupported},
        {"slot 18", &IVCodecInfo::Reserved18, kVResultNotSupported},
        {"slot 19", &IVCodecInfo::Reserved19, kVResultNotSupported},
        {"slot 20", &IVCodecInfo::Reserved20, kVResultNotSupported},
        {"slot 21", &IVCodecInfo::Reserved21, kVResultNotSupported},
        {"slot 24", &IVCodecInfo::Reserved24, kVResultFailed},
        {"slot 25", &IVCodecInfo::Reserved25, kVResultFailed},
    };
    for (const auto& entry : operations) {
        const std::size_t mark = rig.Mark();
        const std::string what = std::string("the operation in ") + entry.name;
        f.Code(what, (codec.*entry.operation)(nullptr), entry.code);
        ExpectReports(f, what, rig.ReportsSince(mark), {{entry.code, kCodecSource, nullptr}});
    }
    // These two calls refuse a null argument with different codes, and neither makes a report.
    // They stand apart from the table because their parameters do not fit its operation type and
    // the loop expects one report per call.
    const std::size_t mark = rig.Mark();
    f.Code("ApplySettingsSource(null)", codec.ApplySettingsSource(nullptr), kVResultFailed);
    f.Code("ApplySettings(null)", codec.ApplySettings(nullptr), kVResultNullPointer);
    ExpectReports(f, "ApplySettingsSource(null) and ApplySettings(null)", rig.ReportsSince(mark), {});
}

void CodecPropertyKeys(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const std::size_t mark = rig.Mark();
    // A property key with the exact bytes of its answer. The length of the vector is also the
    // expected size, so both are checked from one entry: one byte for the flags, four for a single
    // value and eight for a pair.
    struct Key {
        std::uint32_t key;
        std::vector<std::uint8_t> answer;
    };
    // Builds the expected bytes with the lowest one first, independent of the byte order of the
    // machine that runs the checks. For example, 48000 is 0xBB80 and becomes 0x80, 0xBB, 0, 0.
    const auto word = [](std::uint32_t value) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    };
    // Two values in a row, first `a`, then `b`. words(1, 48000) gives the eight bytes 1, 0, 0, 0,
    // 0x80, 0xBB, 0, 0.
    const auto words = [&](std::uint32_t a, std::uint32_t b) {
        std::vector<std::uint8_t> bytes = word(a);
        const std::vector<std::uint8_t> second = word(b);
        bytes.insert(bytes.end(), second.begin(), second.end());
        return bytes;
    };
    // A new codec: 16-bit stereo at 48000 Hz, capability bits 14, 18 and 19.
    const Key keys[] = {
        {0x1, word(1)}, {0x2, word(1)}, {0x4, word(2)}, {0x8, words(1, 3)}, {0x10, words(1, 48000)},
        {0x20, word(2)}, {0x40, word(0x40000000)}, {0x4000, {1}}, {0x8000, {0}}, {0x10000, {0}},
        {0x20000, {0}}, {0x40000, {1}}, {0x80000, {1}}, {0x100000, {0}}, {0x200000, {0}},
        {0x1000000, {0}},
    };
    for (const Key& key : keys) {
        const std::string what = "GetCodecProperty(" + HexCode(key.key) + ")";
        std::uint32_t size = 0xDEAD;
        std::uint32_t extra = 0xFFFFFFFF;
        // Each key is asked twice. This first call passes no value buffer and must still give the
        // size, and it must set the extra word to 0. The second call passes a buffer and leaves
        // the extra pointer null, which shows that the pointer is optional.
        if (f.Code(what + " without a value buffer", codec.GetCodecProperty(key.key, nullptr, nullptr, &size, nullptr, &extra), kVResultOK)) {
            f.Equal(what + " size", size, key.answer.size());
            f.Equal(what + " extra word", extra, 0u);
        }
        // The longest answer in the table has 8 bytes, so the byte behind it, which the overrun
        // check reads, still lies within these 16. An answer of 16 bytes or more in the table
        // would need a larger array.
        std::uint8_t value[16];
        std::memset(value, 0xEE, sizeof value);
        size = 0xDEAD;
        // The bytes are compared only after the size has matched. With a wrong size the finding
        // about the size is enough, and a list of differing bytes would add nothing to it.
        if (f.Code(what, codec.GetCodecProperty(key.key, nullptr, value, &size, nullptr, nullptr), kVResultOK) &&
            f.Equal(what + " size", size, key.answer.size())) {
            const std::vector<std::uint8_t> got(value, value + key.answer.size());
            if (got != key.answer) {
                std::string shown;
                // The bytes are listed in decimal and separated by spaces. The start of 48000 thus
                // appears as \"128 187\", not as 80 BB.
                for (std::uint8_t byte : got) shown += (shown.empty() ? "" : " ") + std::to_string(byte);
                f.Add(what + " answered the bytes " + shown);
            }
            f.True(value[key.answer.size()] == 0xEE, what + " wrote past its answer");
        }
    }
    ExpectReports(f, "the known keys", rig.ReportsSince(mark), {});
}

void CodecPropertyUnknownKey(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    // The value 0x3 combines the known keys 0x1 and 0x2 and must be refused, as must 0xFFFFFFFF: a
    // key is compared as a whole and not taken as a mask. The others are 0 and single bits that
    // are missing from the table of known keys.
    for (const std::uint32_t key : {0x0u, 0x3u, 0x80u, 0x2000u, 0x400000u, 0x2000000u, 0xFFFFFFFFu}) {
        const std::string what = "GetCodecProperty(" + HexCode(key) + ")";
        const std::size_t mark = rig.Mark();
        std::uint32_t size = 0xDEAD;
        std::uint32_t extra = 0xFFFFFFFF;
        std::uint8_t value[8];
        std::memset(value, 0xEE, sizeof value);
        f.Code(what, codec.GetCodecProperty(key, nullptr, value, &size, nullptr, &extra), kVResultUnknownKey);
        // The refusal treats the two outputs differently. The size keeps its old value 0xDEAD, but
        // the extra word is cleared to 0, so it must be written before the key is judged. The
        // value buffer stays as it was.
        f.Equal(what + " size", size, 0xDEADu);
        f.Equal(what + " extra word", extra, 0u);
        f.True(value[0] == 0xEE, what + " wrote a value");
        ExpectReports(f, what, rig.ReportsSince(mark), {{kVResultUnknownKey, kCodecSource, nullptr}});
    }
    const std::size_t mark = rig.Mark();
    // The key 4 is known, so the missing size pointer is the only reason to refuse. The size is
    // required even where no value is asked for, unlike the value buffer and the extra pointer.
    f.Code("GetCodecProperty(4) without a size pointer", codec.GetCodecProperty(4, nullptr, nullptr, nullptr, nullptr, nullptr), kVResultNullPointer);
    ExpectReports(f, "GetCodecProperty without a size pointer", rig.ReportsSince(mark), {{kVResultNullPointer, kCodecSource, nullptr}});
}

void CodecLogSink(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    IVEncodeLog* sink = rig.Host().logSink.Get();
    const std::size_t mark = rig.Mark();
    // The sink's count shows who holds it. From n it goes to n+1 when the codec stores it and to
    // n+2 when GetLogSink hands out another reference. After the release below it is n+1 again,
    // and setting the sink to null must bring it back to n.
    const std::uint32_t before = CountOf(sink);
    // A codec without a sink answers success and writes null. Starting from the marker shows that
    // the null was really written and was not just the initial value.
    IVEncodeLog* got = static_cast<IVEncodeLog*>(Untouched());
    f.Code("GetLogSink on a new codec", codec.GetLogSink(&got), kVResultOK);
    f.True(got == nullptr, "a new codec has a log sink");
    f.Code("GetLogSink(null)", codec.GetLogSink(nullptr), kVResultNullPointer);
    f.Code("SetLogSink", codec.SetLogSink(sink), kVResultOK);
    f.Equal("sink references after SetLogSink", CountOf(sink), before + 1);
    got = nullptr;
    f.Code("GetLogSink", codec.GetLogSink(&got), kVResultOK);
    f.True(got == sink, "GetLogSink gave another sink");
    f.Equal("sink references after GetLogSink", CountOf(sink), before + 2);
    // GetLogSink passes a reference to its caller, and this gives it back. Without it the checks
    // below would find the count one too high.
    if (got && got != Untouched()) got->Release();
    // Setting the sink that is already stored must not change the count. The codec has to release
    // the old reference as well as take the new one, even when both belong to the same object.
    f.Code("SetLogSink with the same sink", codec.SetLogSink(sink), kVResultOK);
    f.Equal("sink references after setting it again", CountOf(sink), before + 1);
    f.Code("SetLogSink(null)", codec.SetLogSink(nullptr), kVResultOK);
    f.Equal("sink references after SetLogSink(null)", CountOf(sink), before);
    got = static_cast<IVEncodeLog*>(Untouched());
    f.Code("GetLogSink after SetLogSink(null)", codec.GetLogSink(&got), kVResultOK);
    f.True(got == nullptr, "GetLogSink after SetLogSink(null) is not null");
    ExpectReports(f, "the log-sink operations", rig.ReportsSince(mark), {});
}

void CodecOutputFormat(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    VPtr<IVCodecOutputProperties> facet;
    if (!f.Code("QueryInterface(IVCodecOutputProperties)", rig.Codec().QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid()), kVResultOK) ||
        !f.True(static_cast<bool>(facet), "no output-properties facet")) {
        return;
    }
    const std::size_t mark = rig.Mark();
    f.Code("the facet's unsupported operation", facet->Reserved4(nullptr), kVResultFacetNotSupported);
    f.Code("GetOutputFormat(null)", facet->GetOutputFormat(nullptr), kVResultNullPointer);
    // The record is kept as raw bytes so that those between and behind its fields can be checked
    // too. The alignment lets the array be passed as a record, and 80 bytes leave room for a size
    // larger than the smallest accepted one of 64.
    alignas(8) std::uint8_t bytes[80];
    const auto record = [&bytes] { return reinterpret_cast<VOutputFormatRecord*>(bytes); };
    // Fills the whole array with 0xCD and then puts the size into the first four bytes, since the
    // caller states the size there before the call. It has to be called anew before each use, or
    // the answers of the last call would remain in the array.
    const auto fill = [&bytes](std::uint32_t size) {
        std::memset(bytes, 0xCD, sizeof bytes);
        std::memcpy(bytes, &size, 4);
    };
    // 63 is one less than the smallest accepted size. The call still answers success and signals
    // nothing, it only leaves the record alone. A caller can therefore not tell from the code
    // whether the fields were filled.
    fill(63);
    f.Code("GetOutputFormat with size 63", facet->GetOutputFormat(record()), kVResultOK);
    bool untouched = true;
    // Starts at 4 because the first four bytes hold the size written by `fill` and not 0xCD.
    for (std::size_t index = 4; index < sizeof bytes; ++index) untouched = untouched && bytes[index] == 0xCD;
    f.True(untouched, "GetOutputFormat with size 63 changed the record");
    // 64 is the smallest size that is filled in, and 80 stands for a larger record. Both must give
    // the same fields, and the size field must keep the caller's value: with 80 it stays 80 and is
    // not set to 64.
    for (const std::uint32_t size : {64u, 80u}) {
        fill(size);
        const std::string what = "GetOutputFormat with size " + std::to_string(size);
        if (!f.Code(what, facet->GetOutputFormat(record()), kVResultOK)) continue;
        const auto get32 = [&bytes](std::size_t offset) {
            std::uint32_t value;
            std::memcpy(&value, bytes + offset, 4);
            return value;
        };
        f.Equal(what + ": size field", get32(0), size);
        f.Equal(what + ": bits per sample", get32(8), 16u);
        f.Equal(what + ": channel type", get32(12), 3u);
        f.Equal(what + ": field at 16", get32(16), 1u);
        f.Equal(what + ": sample-size code", get32(20), 2u);
        f.Equal(what + ": sample rate", get32(24), 48000u);
        f.Equal(what + ": byte at 56", bytes[56], 1u);
        bool rest = true;
        for (std::size_t index = 0; index < sizeof bytes; ++index) {
            // Besides the size in bytes 0 to 3, the call writes five 32-bit fields from 8 to 27
            // and the single byte 56. Bytes 4 to 7, 28 to 55 and everything from 57 on must still
            // be 0xCD. When a field is added to the record, this condition has to follow.
            const bool written = index < 4 || (index >= 8 && index < 28) || index == 56;
            if (!written) rest = rest && bytes[index] == 0xCD;
        }
        f.True(rest, what + " changed bytes outside its fields");
    }
    ExpectReports(f, "the facet's operations", rig.ReportsSince(mark), {});
}

void CodecAdvancedOperations(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(rig.Codec());
    if (!f.True(static_cast<bool>(facade), "no facade")) return;
    std::size_t mark = rig.Mark();
    bool flag = false;
    f.Code("GetAdvancedFlag", facade->GetAdvancedFlag(&flag), kVResultOK);
    f.True(flag, "GetAdvancedFlag answered false");
    f.Code("the facade's first unsupported operation", facade->Reserved7(nullptr), kVResultNotSupported);
    f.Code("the facade's second unsupported operation", facade->Reserved8(nullptr), kVResultNotSupported);
    f.Code("GetOutputPathOverride(buffer, null)", facade->GetOutputPathOverride(nullptr, nullptr), kVResultFailed);
    std::uint32_t length = 77;
    // Without a stored path the call succeeds and gives the length 0, so having no override is not
    // an error. Setting a null path, on the other hand, is refused.
    if (f.Code("GetOutputPathOverride(null, &n) without a path", facade->GetOutputPathOverride(nullptr, &length), kVResultOK)) {
        f.Equal("the override's length without a path", length, 0u);
    }
    f.Code("SetOutputPathOverride(null)", facade->SetOutputPathOverride(nullptr), kVResultNullPointer);
    ExpectReports(f, "the facade's operations", rig.ReportsSince(mark), {});
    // A new mark, because GetAdvancedFlag(null) is the one call of this case that is reported. The
    // report carries the codec's source, although the call went to the facade; all the facade
    // calls before it had to stay silent.
    mark = rig.Mark();
    f.Code("GetAdvancedFlag(null)", facade->GetAdvancedFlag(nullptr), kVResultFailed);
    ExpectReports(f, "GetAdvancedFlag(null)", rig.ReportsSince(mark), {{kVResultFailed, kCodecSource, nullptr}});
}

const CaseTable<const RunSettings> kCodecCases = {
    {"codec.format", 1, CodecFormat},
    {"codec.name", 1, CodecName},
    {"codec.localized-name", 1, CodecLocalizedName},
    {"codec.fourcc", 1, CodecFourcc},
    {"codec.check-feature", 1, CodecCheckFeature},
    {"codec.inputs", 1, CodecInputs},
    {"codec.property-vault", 1, CodecPropertyVault},
    {"codec.unsupported", 1, CodecUnsupported},
    {"codec.property-keys", 1, CodecPropertyKeys},
    {"codec.property-unknown-key", 1, CodecPropertyUnknownKey},
    {"codec.log-sink", 1, CodecLogSink},
    {"codec.output-format", 1, CodecOutputFormat},
    {"codec.advanced-operations", 1, CodecAdvancedOperations},
};

}  // namespace

void RunCodecChecks(const RunSettings& settings, Reporter& reporter) {
    RunCases(kCodecCases, settings, reporter);
}

// --- Input description -----------------------------------------------------------------

namespace {

// A rig together with its codec's input description. `rig` is declared before `input`, so it is
// built first and destroyed last: the reference to the input description is given up while the rig
// still exists. Changing the order of the members would reverse that.
struct InputRig {
    explicit InputRig(const RunSettings& settings) : rig(settings) {
        // If the rig could not be set up there is no codec to ask, and `input` stays null. The
        // constructor reports nothing itself; that is left to Require, which each case calls
        // before it uses `input`.
        if (rig.Ok()) input = InputOf(rig.Codec());
    }
    bool Require(Findings& f) {
        // The rig is judged first, and the input description only if the rig is in order. A failed
        // setup therefore gives its own finding and not a second one about the missing input.
        return rig.Require(f) && f.True(static_cast<bool>(input), "GetInputProperties gave no input description");
    }
    Rig rig;
    VPtr<IVInputProperties> input;
};

// A validating setter: accepted values stored, every other one refused with the
// setter's message and the value left.
template <class Value>
void ExpectValidatingSetter(Findings& f, InputRig& r, const char* name,
                            VResult (IVInputProperties::*set)(Value),
                            VResult (IVInputProperties::*get)(Value*),
                            std::initializer_list<Value> accepted,
                            std::initializer_list<Value> refused, const char* message) {
    IVInputProperties& input = *r.input;
    // An accepted value must be readable through the getter and cause no report. If the setter
    // refuses it, the rest of the pass is skipped, because the value read back would only repeat
    // the same failure. The last value in the list is the one that stays stored for the refusals.
    for (const Value value : accepted) {
        const std::string what = std::string(name) + "(" + std::to_string(value) + ")";
        const std::size_t mark = r.rig.Mark();
        if (!f.Code(what, (input.*set)(value), kVResultOK)) continue;
        Value stored{};
        if (f.Code(what + ": the getter", (input.*get)(&stored), kVResultOK)) {
            f.Equal(what + ": the value read back", stored, value);
        }
        ExpectReports(f, what, r.rig.ReportsSince(mark), {});
    }
    for (const Value value : refused) {
        const std::string what = std::string(name) + "(" + std::to_string(value) + ")";
        // The stored value is read before and after the refused call, and the two must match. For
        // SetChannelType, 4 and then 3 are accepted, so after the refused 2 the getter must still
        // answer 3.
        Value before{};
        (input.*get)(&before);
        // Taken after the first read and right before the setter, so the list covers only the
        // refused call. Its report must carry the given message, which makes the wording part of
        // what is checked: a changed text in the module has to be changed here too.
        const std::size_t mark = r.rig.Mark();
        f.Code(what, (input.*set)(value), kVResultBadValue);
        ExpectReports(f, what, r.rig.ReportsSince(mark), {{kVResultBadValue, kInputSource, message}});
        Value after{};
        (input.*get)(&after);
        f.Equal(what + ": the value afterwards", after, before);
    }
}

void InputStartValues(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    IVInputProperties& input = *r.input;
    std::int32_t value = 77;
    if (f.Code("GetChannelType", input.GetChannelType(&value), kVResultOK)) f.Equal("GetChannelType", value, 3);
    if (f.Code("GetBitsPerSample", input.GetBitsPerSample(&value), kVResultOK)) f.Equal("GetBitsPerSample", value, 2);
    // The input description starts at 32000, while a new codec's own settings are at 48000. The
    // two are separate sets of values, and the one must not be expected to follow from the other.
    if (f.Code("GetSamplesPerSecond", input.GetSamplesPerSecond(&value), kVResultOK)) f.Equal("GetSamplesPerSecond", value, 32000);
    if (f.Code("GetEncodingType", input.GetEncodingType(&value), kVResultOK)) f.Equal("GetEncodingType", value, 1);
    if (f.Code("GetInputType", input.GetInputType(&value), kVResultOK)) f.Equal("GetInputType", value, 1);
    if (f.Code("GetReservedValue", input.GetReservedValue(&value), kVResultOK)) f.Equal("GetReservedValue", value, 0);
    std::uint32_t word = 77;
    if (f.Code("GetExtraWord", input.GetExtraWord(&word), kVResultOK)) f.Equal("GetExtraWord", word, 0x40000000u);
    VAudioExtraInfo info;
    // Filled with 0xAB so that each byte the call leaves out is seen. The first four bytes must
    // then read 3 and the remaining twenty must be zero, which requires the module to write the
    // whole record.
    std::memset(&info, 0xAB, sizeof info);
    if (f.Code("GetExtraInfo", input.GetExtraInfo(&info), kVResultOK)) {
        std::uint8_t bytes[24];
        std::memcpy(bytes, &info, sizeof bytes);
        std::uint32_t first;
        std::memcpy(&first, bytes, 4);
        f.Equal("the extra record's first value", first, 3u);
        bool zero = true;
        for (std::size_t index = 4; index < sizeof bytes; ++index) zero = zero && bytes[index] == 0;
        f.True(zero, "the extra record's bytes 4 to 23 are not zero");
    }
    // AddRef answers the new count: one reference from the codec, one from the smart pointer in
    // InputRig and the one just added make 3. The Release after it removes the last of these
    // again.
    f.Equal("AddRef on the input description (held by the codec and this check)", input.AddRef(), 3u);
    input.Release();
}

void InputNullGetters(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    IVInputProperties& input = *r.input;
    // The getters take pointers to different types, so they do not fit into one array of member
    // pointers. Each is wrapped in a function without arguments that passes the null itself. The
    // wrappers refer to `input` and must not outlive this case.
    const struct {
        const char* name;
        std::function<VResult()> call;
    } getters[] = {
        {"GetReservedValue", [&] { return input.GetReservedValue(nullptr); }},
        {"GetChannelType", [&] { return input.GetChannelType(nullptr); }},
        {"GetChannelCount", [&] { return input.GetChannelCount(nullptr); }},
        {"GetBitsPerSample", [&] { return input.GetBitsPerSample(nullptr); }},
        {"GetSamplesPerSecond", [&] { return input.GetSamplesPerSecond(nullptr); }},
        {"GetEncodingType", [&] { return input.GetEncodingType(nullptr); }},
        {"GetInputType", [&] { return input.GetInputType(nullptr); }},
        {"GetExtraInfo", [&] { return input.GetExtraInfo(nullptr); }},
        {"GetExtraWord", [&] { return input.GetExtraWord(nullptr); }},
        {"GetExtraValue", [&] { return input.GetExtraValue(nullptr); }},
    };
    for (const auto& getter : getters) {
        const std::string what = std::string(getter.name) + "(null)";
        const std::size_t mark = r.rig.Mark();
        f.Code(what, getter.call(), kVResultNullPointer);
        // Each of the ten getters must report its null pointer, one report per call. The iterator
        // answers the same mistake silently.
        ExpectReports(f, what, r.rig.ReportsSince(mark), {{kVResultNullPointer, kInputSource, nullptr}});
    }
}

void InputUnsupported(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    using Operation = VResult (IVInputProperties::*)(void*);
    // The order matters: the loop derives the slot number in the message by counting up from 5, so
    // the entries must run from Reserved5 to Reserved16 without a gap. An entry out of place would
    // not change the check but would name the wrong slot in a finding.
    const Operation operations[] = {
        &IVInputProperties::Reserved5,  &IVInputProperties::Reserved6,  &IVInputProperties::Reserved7,
        &IVInputProperties::Reserved8,  &IVInputProperties::Reserved9,  &IVInputProperties::Reserved10,
        &IVInputProperties::Reserved11, &IVInputProperties::Reserved12, &IVInputProperties::Reserved13,
        &IVInputProperties::Reserved14, &IVInputProperties::Reserved15, &IVInputProperties::Reserved16,
    };
    int slot = 5;
    for (const Operation operation : operations) {
        const std::string what = "the operation in slot " + std::to_string(slot++);
        const std::size_t mark = r.rig.Mark();
        f.Code(what, ((*r.input).*operation)(nullptr), kVResultNotSupported);
        ExpectReports(f, what, r.rig.ReportsSince(mark), {{kVResultNotSupported, kInputSource, nullptr}});
    }
}

void InputChannelType(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    // Both accepted values are set in turn, 4 before 3. The start value is 3, so a setter that
    // stores nothing is already noticed at the 4. The refused list holds both neighbours, 2 and 5,
    // as well as zero and a negative value.
    ExpectValidatingSetter<std::int32_t>(f, r, "SetChannelType", &IVInputProperties::SetChannelType,
                                         &IVInputProperties::GetChannelType, {4, 3}, {2, 0, 5, -1},
                                         "Input channel is invalid, it should either mono or stereo");
}

void InputChannelCount(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    // Channels are given here as a number, 1 or 2, and not as the type codes 3 and 4 of
    // SetChannelType. The type is unsigned, so 0xFFFFFFFF is the largest value and not -1, and it
    // appears as 4294967295 in a finding.
    ExpectValidatingSetter<std::uint32_t>(f, r, "SetChannelCount", &IVInputProperties::SetChannelCount,
                                          &IVInputProperties::GetChannelCount, {1, 2}, {0, 3, 0xFFFFFFFF},
                                          "Input channel is invalid, it should be either 1 or 2");
}

void InputEncodingType(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    // There is only one accepted value, and its neighbours 0 and 2 are refused.
    ExpectValidatingSetter<std::int32_t>(f, r, "SetEncodingType", &IVInputProperties::SetEncodingType,
                                         &IVInputProperties::GetEncodingType, {1}, {0, 2},
                                         "Input audio encoding type is invalid, it should be enumVAudioTypePCM");
}

void InputInputType(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    // The accepted range is 1 to 2, and the refused values 0 and 3 lie directly at its edges.
    ExpectValidatingSetter<std::int32_t>(f, r, "SetInputType", &IVInputProperties::SetInputType,
                                         &IVInputProperties::GetInputType, {1, 2}, {0, 3},
                                         "Input audio type is invalid, it should be either audioInputInterleaved or audioInputIndependentChannels");
}

void InputFreeValues(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    IVInputProperties& input = *r.input;
    const std::size_t mark = r.rig.Mark();
    // These two setters store what they are given without judging it, so 0 and -1 are accepted as
    // well and no report is made. A module that starts to validate here would fail this case,
    // although the channel setters are required to validate.
    for (const std::int32_t value : {0, 7, 16, 24, 96000, -1}) {
        std::int32_t got = 77;
        f.Code("SetBitsPerSample(" + std::to_string(value) + ")", input.SetBitsPerSample(value), kVResultOK);
        input.GetBitsPerSample(&got);
        f.Equal("GetBitsPerSample after setting " + std::to_string(value), got, value);
        f.Code("SetSamplesPerSecond(" + std::to_string(value) + ")", input.SetSamplesPerSecond(value), kVResultOK);
        input.GetSamplesPerSecond(&got);
        f.Equal("GetSamplesPerSecond after setting " + std::to_string(value), got, value);
    }
    f.Code("SetExtraWord", input.SetExtraWord(0x12345678), kVResultOK);
    std::uint32_t word = 0;
    input.GetExtraWord(&word);
    f.Equal("GetExtraWord after SetExtraWord", word, 0x12345678u);
    // Three 64-bit values make up the 24 bytes of the record, and all bytes differ. A record that
    // is stored only in part or with its fields swapped therefore cannot compare equal.
    VAudioExtraInfo info{{0x0102030405060708ull, 0x1112131415161718ull, 0xA1A2A3A4A5A6A7A8ull}};
    f.Code("SetExtraInfo", input.SetExtraInfo(&info), kVResultOK);
    VAudioExtraInfo back{};
    f.Code("GetExtraInfo", input.GetExtraInfo(&back), kVResultOK);
    f.True(std::memcmp(&info, &back, sizeof info) == 0, "GetExtraInfo gave other bytes than SetExtraInfo stored");
    ExpectReports(f, "the free setters", r.rig.ReportsSince(mark), {});
}

void InputValuesPersist(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    // The mono type and the rate of 48000 both differ from the start values 3 and 32000. If the
    // session put the start values back, both reads below would show it.
    r.input->SetChannelType(kChannelTypeMono);
    r.input->SetBitsPerSample(16);
    r.input->SetSamplesPerSecond(48000);
    // A session between the sets and the reads must not reset them.
    const std::string path = settings.Path("persist.wav");
    // The steps depend on each other: encoding starts only if the path was accepted, and ends only
    // if it was started. The values are read in any case, so a failed session adds its own finding
    // and does not hide theirs.
    if (f.Code("SetOutputPath", SetPath(r.rig.Codec(), path), kVResultOK) &&
        f.Code("StartEncoding", r.rig.Codec().StartEncoding(), kVResultOK)) {
        f.Code("EndEncoding", r.rig.Codec().EndEncoding(), kVResultOK);
    }
    std::int32_t value = 0;
    r.input->GetChannelType(&value);
    f.Equal("the channel type after a session", value, kChannelTypeMono);
    r.input->GetSamplesPerSecond(&value);
    f.Equal("the sample rate after a session", value, 48000);
    // Deletes the file that the session may have written. The result is ignored, since there may
    // be no file if the session did not start.
    std::remove(path.c_str());
}

const CaseTable<const RunSettings> kInputCases = {
    {"input.start-values", 1, InputStartValues},
    {"input.null-getters", 1, InputNullGetters},
    {"input.unsupported", 1, InputUnsupported},
    {"input.channel-type", 1, InputChannelType},
    {"input.channel-count", 1, InputChannelCount},
    {"input.encoding-type", 1, InputEncodingType},
    {"input.input-type", 1, InputInputType},
    {"input.free-values", 1, InputFreeValues},
    {"input.values-persist", 1, InputValuesPersist},
};

}  // namespace

void RunInputChecks(const RunSettings& settings, Reporter& reporter) {
    RunCases(kInputCases, settings, reporter);
}

}  // namespace PcmHost::Validate
