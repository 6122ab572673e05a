// The entry area: the module's entry point with good and bad arguments, hosts that
// lack a service, and the memory service the module keeps.
#include <cstring>

#include "corvel/IVSettingsSource.h"
#include "validate/Area.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;

namespace {

std::uint32_t Acquisitions(ReferenceHost& host) {
    return host.servicesManager->AcquireCount(kMemoryServiceName) +
           host.servicesManager->AcquireCount(kStringServiceName) +
           host.servicesManager->AcquireCount(kErrorServiceName);
}

// A size count for calls whose answer is not looked at.
std::uint32_t* Untouched32() {
    static std::uint32_t size;
    return &size;
}

void EntryNullOut(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    ReferenceHost host;
    f.Code("VGetCodecIterator(null, ...)",
           entry(nullptr, host.servicesManager.Get(), host.hostContext.Get()), kVResultNullPointer);
    f.Equal("services acquired", Acquisitions(host), 0u);
}

void EntryIteratorPerCall(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    ReferenceHost host;
    VPtr<IVCodecIterator> first;
    VPtr<IVCodecIterator> second;
    f.Code("first VGetCodecIterator",
           entry(first.Put(), host.servicesManager.Get(), host.hostContext.Get()), kVResultOK);
    f.Code("second VGetCodecIterator",
           entry(second.Put(), host.servicesManager.Get(), host.hostContext.Get()), kVResultOK);
    if (!f.True(first && second, "an entry call gave no iterator")) return;
    f.True(first.Get() != second.Get(), "two entry calls gave the same iterator");
    f.Equal("a new iterator's reference count", CountOf(first.Get()), 1u);
    f.Equal("memory service acquisitions by a later host",
            host.servicesManager->AcquireCount(kMemoryServiceName), 0u);
}

void EntryWithoutServicesManager(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    ReferenceHost host;
    const std::uint32_t contextCount = CountOf(host.hostContext.Get());
    {
        VPtr<IVCodecIterator> iterator;
        f.Code("VGetCodecIterator without a services manager",
               entry(iterator.Put(), nullptr, host.hostContext.Get()), kVResultOK);
        if (!f.True(static_cast<bool>(iterator), "no iterator without a services manager")) return;
        IVCodecInfo* codec = static_cast<IVCodecInfo*>(Untouched());
        f.Code("CreateCodec without a services manager", iterator->CreateCodec(0, &codec),
               kVResultNoServicesManager);
        f.True(codec == Untouched(), "the refused CreateCodec wrote its out pointer");
        if (codec != Untouched() && codec) codec->Release();
        f.Equal("registrations on the host context", host.hostContext->Registrations().size(), 0u);
    }
    f.Equal("host context references after the iterator is gone", CountOf(host.hostContext.Get()),
            contextCount);
    f.Equal("services acquired", Acquisitions(host), 0u);
}

void EntryWithoutHostContext(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    ReferenceHost host;
    VPtr<IVCodecIterator> iterator;
    f.Code("VGetCodecIterator without a host context",
           entry(iterator.Put(), host.servicesManager.Get(), nullptr), kVResultOK);
    if (!f.True(static_cast<bool>(iterator), "no iterator without a host context")) return;
    VResult result = kVResultOK;
    const VPtr<IVCodecInfo2> codec = CreateCodec(*iterator, &result);
    if (!f.True(static_cast<bool>(codec),
                "CreateCodec without a host context failed: " + HexCode(result)))
        return;
    // The settings are built all the same; there is nowhere to register them.
    const VPtr<CVPropertyVault> vault = VaultOf(*codec);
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
    const std::uint32_t errors = CountOf(host.errorService.Get());
    {
        VPtr<IVCodecIterator> iterator;
        f.Code("VGetCodecIterator",
               entry(iterator.Put(), host.servicesManager.Get(), host.hostContext.Get()),
               kVResultOK);
        if (!f.True(static_cast<bool>(iterator), "no iterator")) return;
        IVCodecInfo* codec = static_cast<IVCodecInfo*>(Untouched());
        f.Code("CreateCodec without a string service", iterator->CreateCodec(0, &codec),
               kVResultSettingsUnavailable);
        f.True(codec == Untouched(), "the refused CreateCodec wrote its out pointer");
    }
    f.Equal("error service references after the refused codec", CountOf(host.errorService.Get()),
            errors);
    f.Equal("registrations after the refused codec", host.hostContext->Registrations().size(), 0u);
}

void EntryHostWithoutErrorService(const RunSettings& settings, Findings& f) {
    const auto entry = settings.entry;
    if (!f.True(entry != nullptr, "the module has no entry point")) return;
    Corvel::Runtime::ReferenceHostOptions options;
    options.errorService = false;
    ReferenceHost host(options);
    VPtr<IVCodecIterator> iterator;
    f.Code("VGetCodecIterator",
           entry(iterator.Put(), host.servicesManager.Get(), host.hostContext.Get()), kVResultOK);
    if (!f.True(static_cast<bool>(iterator), "no iterator")) return;
    VResult result = kVResultOK;
    const VPtr<IVCodecInfo2> codec = CreateCodec(*iterator, &result);
    if (!f.True(static_cast<bool>(codec),
                "CreateCodec without an error service failed: " + HexCode(result)))
        return;
    // Reports are skipped; the results stay.
    f.Code("CheckFeature", codec->CheckFeature(), kVResultNotSupported);
    f.Code("GetCodecProperty with an unknown key",
           codec->GetCodecProperty(3, nullptr, nullptr, Untouched32(), nullptr, nullptr),
           kVResultUnknownKey);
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
    f.Equal("memory service releases", anchor.servicesManager->ReleaseCount(kMemoryServiceName),
            0u);
    ReferenceHost fresh;
    const std::uint32_t unused = CountOf(fresh.memoryService.Get());
    {
        VPtr<IVCodecIterator> iterator;
        entry(iterator.Put(), fresh.servicesManager.Get(), fresh.hostContext.Get());
    }
    f.Equal("memory service acquisitions by a later host",
            fresh.servicesManager->AcquireCount(kMemoryServiceName), 0u);
    f.Equal("references the module keeps on the first host's memory service",
            CountOf(anchor.memoryService.Get()) - unused, 1u);
}

const CaseTable<const RunSettings> kEntryCases = {
    {"null-out", 1, gettext_noop("the entry point refuses a null out pointer"), EntryNullOut},
    {"iterator-per-call", 1,
     gettext_noop("each entry call hands out a new iterator with one reference"),
     EntryIteratorPerCall},
    {"without-services-manager", 1,
     gettext_noop("an entry without a services manager fails without a crash"),
     EntryWithoutServicesManager},
    {"without-host-context", 1,
     gettext_noop("an entry without a host context fails without a crash"),
     EntryWithoutHostContext},
    {"host-without-string-service", 1,
     gettext_noop("a host without a string service gets a codec that still answers"),
     EntryHostWithoutStringService},
    {"host-without-error-service", 1,
     gettext_noop("a host without an error service gets a codec that still answers"),
     EntryHostWithoutErrorService},
    {"memory-service-once", 1,
     gettext_noop("the module acquires the memory service once, from the first entry"),
     EntryMemoryServiceOnce},
};

const AreaRegistration kArea(TableArea({"entry", 10}, kEntryCases));

}  // namespace

}  // namespace PcmHost::Validate
