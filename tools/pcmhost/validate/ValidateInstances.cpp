// The instances area: many codecs of one host alive at once, with settings and
// sessions of their own, and everything given back when they go.
#include <unistd.h>

#include "validate/Area.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;

namespace {

// Many codecs of one host, made by the first case and used by the others.
struct Instances {
    explicit Instances(const RunSettings& settings)
        : settings(settings), count(settings.Scaled(16, 128)), rig(settings) {
        if (rig.Ok()) before = CountsOf(rig.Host());
    }
    const RunSettings& settings;
    const int count;
    Rig rig;
    std::vector<VPtr<IVCodecInfo2>> codecs;
    HostCounts before;
};

AudioFormat InstanceFormat(std::size_t index) {
    return AudioFormat{AllRates()[index % AllRates().size()], AllSizes()[index % AllSizes().size()],
                       static_cast<std::uint32_t>(1 + index % 2)};
}

void InstancesCreate(Instances& fixture, Findings& f) {
    Rig& rig = fixture.rig;
    std::vector<VPtr<IVCodecInfo2>>& codecs = fixture.codecs;
    const int count = fixture.count;
    if (!rig.Require(f)) return;
    const VPtr<IVCodecIterator> iterator = VPtr<IVCodecIterator>::Share(&rig.Iterator());
    for (int index = 0; index < count; ++index) {
        VResult result = kVResultOK;
        VPtr<IVCodecInfo2> codec = CreateCodec(*iterator, &result);
        if (!f.True(static_cast<bool>(codec),
                    "CreateCodec " + std::to_string(index + 1) + " failed: " + HexCode(result)))
            return;
        codecs.push_back(std::move(codec));
    }
    for (std::size_t a = 0; a < codecs.size(); ++a) {
        for (std::size_t b = a + 1; b < codecs.size(); ++b) {
            if (codecs[a].Get() == codecs[b].Get())
                f.Add("codecs " + std::to_string(a + 1) + " and " + std::to_string(b + 1) +
                      " are one object");
        }
        f.Equal("the count of codec " + std::to_string(a + 1), CountOf(codecs[a].Get()), 1u);
    }
    f.Equal("registrations", rig.Host().hostContext->Registrations().size(),
            4u * (codecs.size() + 1));
}

void InstancesIndependentSettings(Instances& fixture, Findings& f) {
    Rig& rig = fixture.rig;
    std::vector<VPtr<IVCodecInfo2>>& codecs = fixture.codecs;
    if (!f.True(!codecs.empty(), "no codecs were created")) return;
    f.Code("SetTargetFormat(30) for all", rig.SetTargetFormat(30), kVResultOK);
    for (std::size_t index = 0; index < codecs.size(); ++index) {
        const AudioFormat format = InstanceFormat(index);
        const VPtr<CVPropertyVault> source =
            MakeSourceVault({{12, format.channels}, {13, format.bits}, {14, format.rate}});
        f.Code("ApplySettings on codec " + std::to_string(index + 1),
               codecs[index]->ApplySettings(source.Get()), kVResultOK);
    }
    for (std::size_t index = 0; index < codecs.size(); ++index) {
        const AudioFormat format = InstanceFormat(index);
        ExpectSettings(f, "codec " + std::to_string(index + 1), *codecs[index], format.rate,
                       format.bits, format.channels);
    }
}

void InstancesConcurrentSessions(Instances& fixture, Findings& f) {
    std::vector<VPtr<IVCodecInfo2>>& codecs = fixture.codecs;
    const RunSettings& settings = fixture.settings;
    if (!f.True(!codecs.empty(), "no codecs were created")) return;
    std::vector<std::string> paths;
    std::vector<std::string> data(codecs.size());
    std::vector<bool> open(codecs.size(), false);
    for (std::size_t index = 0; index < codecs.size(); ++index) {
        paths.push_back(settings.Path("instance-" + std::to_string(index + 1) + ".wav"));
        const AudioFormat format = InstanceFormat(index);
        Findings local;
        open[index] =
            DeclareInput(*codecs[index], format, local) &&
            local.Code("SetOutputPath", SetPath(*codecs[index], paths[index]), kVResultOK) &&
            local.Code("StartEncoding", codecs[index]->StartEncoding(), kVResultOK);
        f.Merge(local, "codec " + std::to_string(index + 1));
    }
    // Every session open at once, each fed in turn.
    for (std::uint32_t round = 0; round < 4; ++round) {
        for (std::size_t index = 0; index < codecs.size(); ++index) {
            if (!open[index]) continue;
            const AudioFormat format = InstanceFormat(index);
            const std::uint32_t frame = format.FrameBytes();
            data[index] += EncodeBuffers(*codecs[index], format.bits, {frame * (50 + round * 17)},
                                         static_cast<std::uint32_t>(index * 10 + round), f);
        }
    }
    for (std::size_t index = 0; index < codecs.size(); ++index) {
        if (!open[index]) continue;
        f.Code("EndEncoding on codec " + std::to_string(index + 1), codecs[index]->EndEncoding(),
               kVResultOK);
    }
    for (std::size_t index = 0; index < codecs.size(); ++index) {
        if (!open[index]) continue;
        const std::string problem = CheckWaveFile(paths[index], InstanceFormat(index), data[index]);
        if (!problem.empty()) f.Add(problem);
        unlink(paths[index].c_str());
    }
}

void InstancesRelease(Instances& fixture, Findings& f) {
    Rig& rig = fixture.rig;
    std::vector<VPtr<IVCodecInfo2>>& codecs = fixture.codecs;
    const HostCounts& before = fixture.before;
    if (!rig.Require(f)) return;
    codecs.clear();
    f.Equal("registrations after the instances are released",
            rig.Host().hostContext->Registrations().size(), 4u);
    const HostCounts now = CountsOf(rig.Host());
    ExpectServiceCounts(f, now, before);
    ExpectHostObjectCounts(f, now, before);
}

const CaseTable<Instances> kInstanceCases = {
    {"create", 1, gettext_noop("the iterator creates several codecs, each a new object"),
     InstancesCreate},
    {"independent-settings", 1,
     gettext_noop("one codec's settings and target format leave another's alone"),
     InstancesIndependentSettings},
    {"concurrent-sessions", 1,
     gettext_noop("codecs of one host encode interleaved sessions into their own files"),
     InstancesConcurrentSessions},
    {"release", 1, gettext_noop("codecs released in any order leave the others working"),
     InstancesRelease},
};

const AreaRegistration kInstancesArea({{"instances", 110, 1, 30},
                                       [] { return ListingOf(kInstanceCases); },
                                       [](const RunSettings& settings, Reporter& reporter) {
                                           Instances fixture(settings);
                                           RunCases(kInstanceCases, fixture, settings.strictness,
                                                    reporter);
                                       }});

}  // namespace

}  // namespace PcmHost::Validate
