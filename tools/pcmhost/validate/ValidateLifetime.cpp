// The lifetime area: AddRef and Release results, what keeps what alive, and every
// service and host object given back once everything is released.
#include "core/HostText.h"
#include "validate/Area.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;

namespace {

void ExpectBalancedCounting(Findings& f, const std::string& what, IVUnknown* object) {
    if (!f.True(object != nullptr, "no " + what)) return;
    const std::uint32_t start = CountOf(object);
    for (std::uint32_t step = 1; step <= 3; ++step) {
        f.Equal(what + ": AddRef " + std::to_string(step), object->AddRef(), start + step);
    }
    for (std::uint32_t step = 3; step >= 1; --step) {
        f.Equal(what + ": Release " + std::to_string(4 - step), object->Release(),
                start + step - 1);
    }
}

void LifetimeAddrefRelease(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    ExpectBalancedCounting(f, "the iterator", &rig.Iterator());
    ExpectBalancedCounting(f, "the codec", &rig.Codec());
    VPtr<IVCodecOutputProperties> facet;
    // The result is not checked here, since a facet left null is reported by the counting check
    // that follows.
    rig.Codec().QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid());
    ExpectBalancedCounting(f, "the output-properties facet", facet.Get());
    const VPtr<IVInputProperties> input = InputOf(rig.Codec());
    ExpectBalancedCounting(f, "the input description", input.Get());
    const VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(rig.Codec());
    ExpectBalancedCounting(f, "the facade", facade.Get());
}

void LifetimeFirstReferences(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f) || !f.True(settings.entry != nullptr, "no entry point")) return;
    ReferenceHost& host = rig.Host();
    IVCodecIterator* iterator = nullptr;
    f.Code("VGetCodecIterator",
           settings.entry(&iterator, host.servicesManager.Get(), host.hostContext.Get()),
           kVResultOK);
    if (!f.True(iterator != nullptr, "no iterator")) return;
    IVCodecInfo* codec = nullptr;
    f.Code("CreateCodec", iterator->CreateCodec(0, &codec), kVResultOK);
    f.Equal("Release of a new iterator", iterator->Release(), 0u);
    if (!f.True(codec != nullptr, "no codec")) return;
    void* facade = nullptr;
    f.Code("QueryInterface(IVMPEGAdvancedAudioCodec)",
           codec->QueryInterface(IVMPEGAdvancedAudioCodec::iid, &facade), kVResultOK);
    if (facade) f.Equal("Release of a new facade", static_cast<IVUnknown*>(facade)->Release(), 0u);
    f.Equal("Release of a new codec", codec->Release(), 0u);
    f.Equal("registrations after the codec is gone", host.hostContext->Registrations().size(), 4u);
}

void LifetimeFacadeKeepsCodec(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(rig.Codec());
    if (!f.True(static_cast<bool>(facade), "no facade")) return;
    rig.ReleaseCodec();
    f.Equal("registrations while only a facade holds the codec",
            rig.Host().hostContext->Registrations().size(), 4u);
    bool flag = false;
    f.Code("GetAdvancedFlag through the facade alone", facade->GetAdvancedFlag(&flag), kVResultOK);
    f.True(flag, "GetAdvancedFlag answered false");
    const std::string path = settings.Path("kept.mpa");
    f.Code("SetOutputPathOverride through the facade alone",
           facade->SetOutputPathOverride(Corvel::Runtime::ToUTF16(path).c_str()), kVResultOK);
    const std::string back = ReadText([&](UTF16Char* buffer, std::uint32_t* length) {
        return facade->GetOutputPathOverride(buffer, length);
    });
    f.Equal("GetOutputPathOverride through the facade alone", back, path);
    // The last reference: the facade goes, and the codec with it.
    f.Equal("Release of the facade's last reference", facade.Detach()->Release(), 0u);
    f.Equal("registrations after the facade is released",
            rig.Host().hostContext->Registrations().size(), 0u);
}

void LifetimeInputOutlivesCodec(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    VPtr<IVInputProperties> input = InputOf(rig.Codec());
    if (!f.True(static_cast<bool>(input), "no input description")) return;
    rig.ReleaseCodec();
    f.Equal("the input description's count once the codec is gone", CountOf(input.Get()), 1u);
    f.Code("SetChannelType on the remaining input description",
           input->SetChannelType(kChannelTypeMono), kVResultOK);
    std::int32_t type = 0;
    f.Code("GetChannelType on the remaining input description", input->GetChannelType(&type),
           kVResultOK);
    f.Equal("its channel type", type, kChannelTypeMono);
    f.Equal("Release of its last reference", input->Release(), 0u);
    input.Detach();
}

const CaseTable<const RunSettings> kLifetimeCases = {
    {"addref-release", 1,
     gettext_noop("AddRef and Release of every object count up and down by one"),
     LifetimeAddrefRelease},
    {"first-references", 1, gettext_noop("each object comes with one reference, its creator's"),
     LifetimeFirstReferences},
    {"facade-keeps-codec", 1,
     gettext_noop("the facade keeps its codec alive after the codec's last other reference"),
     LifetimeFacadeKeepsCodec},
    {"input-outlives-codec", 1,
     gettext_noop("the input description stays usable after its codec is released"),
     LifetimeInputOutlivesCodec},
};

// One host, a busy life of one codec, then everything released: what the host's
// counts were before and after, and what went wrong on the way.
struct CodecLife {
    // Taken before the module is entered with this host, so it holds only the host's own
    // references.
    HostCounts baseline;
    HostCounts after;
    // Set once a codec has been created. Without it equal counts would prove nothing, because no
    // codec ever had the chance to leak.
    bool lived = false;
    Findings findings;
};

void LiveOneCodec(const RunSettings& settings, CodecLife& life, ReferenceHost& host) {
    life.baseline = CountsOf(host);
    {
        VPtr<IVCodecIterator> iterator;
        life.findings.Code(
            "VGetCodecIterator",
            settings.entry(iterator.Put(), host.servicesManager.Get(), host.hostContext.Get()),
            kVResultOK);
        VResult result = kVResultOK;
        VPtr<IVCodecInfo2> codec =
            iterator ? CreateCodec(*iterator, &result) : VPtr<IVCodecInfo2>();
        if (life.findings.True(static_cast<bool>(codec), "no codec: " + HexCode(result))) {
            life.lived = true;
            codec->SetLogSink(host.logSink.Get());
            const VPtr<IVInputProperties> input = InputOf(*codec);
            const VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(*codec);
            const VPtr<CVPropertyVault> vault = VaultOf(*codec);
            codec->CheckFeature();
            if (input) input->SetChannelType(9);
            host.hostContext->SetTargetFormat(30);
            RunCheckedSession(*codec, settings.Path("life.wav"), {44100, 24, 1}, {3000}, 4,
                              life.findings);
            host.hostContext->SetTargetFormat(4, kPropertyChangePreview, nullptr);
            DeclareInput(*codec, {22050, 16, 2}, life.findings);
            codec->StartEncoding();
            codec->EndEncoding();
            // The last reference goes with the facade, after the codec's own.
            codec.Reset();
            iterator.Reset();
        }
    }
    life.after = CountsOf(host);
}

CodecLife LiveOneCodec(const RunSettings& settings) {
    CodecLife life;
    if (!settings.entry) {
        life.findings.Add("the module has no entry point");
        return life;
    }
    ReferenceHost host;
    LiveOneCodec(settings, life, host);
    Findings& found = life.findings;
    found.Equal("registrations left on the host context", host.hostContext->Registrations().size(),
                0u);
    // The codec and its input description hold their services until teardown and
    // drop them through the services themselves; every other acquisition (a
    // report's) goes back through the manager.
    const auto outstanding = [&host](const char* name) {
        return Held(host.servicesManager->AcquireCount(name),
                    host.servicesManager->ReleaseCount(name));
    };
    found.Equal("string service acquisitions not given back through the manager",
                outstanding(kStringServiceName), 1);
    found.Equal("error service acquisitions not given back through the manager",
                outstanding(kErrorServiceName), 2);
    found.Equal("memory service acquisitions by a later host",
                host.servicesManager->AcquireCount(kMemoryServiceName), 0u);
    return life;
}

// The findings are merged first, so a life that failed to start still fails this case with its
// reason, even though the counts are then skipped.
void LifetimeServicesReleased(CodecLife& life, Findings& f) {
    f.Merge(life.findings, "the codec's life");
    if (life.lived) ExpectServiceCounts(f, life.after, life.baseline);
}

void LifetimeHostObjectsReleased(CodecLife& life, Findings& f) {
    if (!f.True(life.lived, "no codec lived")) return;
    ExpectHostObjectCounts(f, life.after, life.baseline);
}

const CaseTable<CodecLife> kCodecLifeCases = {
    {"services-released", 1,
     gettext_noop("a released codec gives back every host service it acquired"),
     LifetimeServicesReleased},
    {"host-objects-released", 1,
     gettext_noop("a released codec releases the host objects it held (context, log sink)"),
     LifetimeHostObjectsReleased},
};

// The cases on a codec that has lived and gone come after the others.
std::vector<CaseListing> LifetimeListing() {
    std::vector<CaseListing> listing = ListingOf(kLifetimeCases);
    for (CaseListing& item : ListingOf(kCodecLifeCases)) listing.push_back(std::move(item));
    return listing;
}

void RunLifetime(const RunSettings& settings, Reporter& reporter) {
    RunCases(kLifetimeCases, settings, reporter);
    CodecLife life = LiveOneCodec(settings);
    RunCases(kCodecLifeCases, life, settings.strictness, reporter);
}

const AreaRegistration kLifetimeArea({{"lifetime", 100}, LifetimeListing, RunLifetime});

}  // namespace

}  // namespace PcmHost::Validate
