// The refusals area: for every target format with rules, a rate, a size and a channel
// count that it refuses, with the message, the log and no file.
#include <unistd.h>

#include <algorithm>

#include "core/HostText.h"
#include "core/Translation.h"
#include "validate/Area.h"
#include "validate/SessionSupport.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::HostContext;

namespace {

// The target format that a refusal case is about.
struct RefusalFormat {
    const HostContext::TargetFormatEntry& target;
    // The name that the format's messages give it.
    std::string name;
};

// Shared by the cases with a log sink: the start is refused with a message and leaves
// no file.
void ExpectRefusedStart(Findings& f, const RunSettings& settings, const RefusalFormat& format,
                        FormatRig& r, const AudioFormat& incoming, const std::string& message,
                        const std::vector<LogExpect>& log) {
    IVCodecInfo2& codec = r.rig.Codec();
    codec.SetLogSink(r.rig.Host().logSink.Get());
    const std::string path = settings.Path(std::string(format.target.alias) + ".wav");
    if (!DeclareInput(codec, incoming, f) ||
        !f.Code("SetOutputPath", SetPath(codec, path), kVResultOK))
        return;
    const std::size_t lines = r.rig.Host().logSink->Lines().size();
    const std::size_t mark = r.rig.Mark();
    const std::string what = "StartEncoding with " + Describe(incoming);
    f.Code(what, codec.StartEncoding(), kVResultFormatNotAllowed);
    ExpectReports(f, what, r.rig.ReportsSince(mark),
                  {{kVResultFormatNotAllowed, kLogSource, message.c_str()}});
    ExpectLog(f, what, LogLinesSince(r.rig.Host(), lines), log);
    f.True(!FileExists(path), what + " created " + path);
    codec.EndEncoding();
    codec.SetLogSink(nullptr);
    unlink(path.c_str());
}

// The codec's own rate is never refused, so a rate equal to it is tried after a
// session at an admitted rate has moved the codec's rate there; the rate in force is
// returned, "" in findings when the session went as it should.
std::uint32_t RateOtherThan(std::uint32_t refused, const RunSettings& settings,
                            const RefusalFormat& format, FormatRig& r, Findings& f) {
    const std::uint32_t rate = 48000;
    if (refused != rate) return rate;
    const std::uint32_t admitted = AdmittedRates(format.target.number).front();
    IVCodecInfo2& codec = r.rig.Codec();
    const std::string path = settings.Path(std::string(format.target.alias) + "-first.wav");
    if (DeclareInput(codec, {admitted, 16, 2}, f) &&
        f.Code("SetOutputPath", SetPath(codec, path), kVResultOK) &&
        f.Code("StartEncoding at " + std::to_string(admitted) + " Hz", codec.StartEncoding(),
               kVResultOK)) {
        f.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
    }
    unlink(path.c_str());
    ExpectSettings(f, "the settings after the session", codec, admitted, 16, 2);
    return admitted;
}

// Every rate that the format's rules refuse, each on a codec of its own: a host meets
// whichever its source has, and a rule that admits one rate too many shows at that rate.
void RefusesRate(const RunSettings& settings, const RefusalFormat& format, Findings& f) {
    const std::vector<std::uint32_t>& admitted = AdmittedRates(format.target.number);
    std::vector<std::uint32_t> rates = AllRates();
    rates.push_back(192000);
    for (const std::uint32_t rate : rates) {
        if (std::find(admitted.begin(), admitted.end(), rate) != admitted.end()) continue;
        FormatRig r(settings, format.target.number);
        if (!r.Require(f)) return;
        Findings local;
        const std::uint32_t kept = RateOtherThan(rate, settings, format, r, local);
        const std::string message = "Invalid Audio sample rate(" + std::to_string(rate) +
                                    ") for the format " + format.name + ".";
        ExpectRefusedStart(local, settings, format, r, {rate, 16, 2}, message,
                           {{16, message, true}});
        ExpectSettings(local, "the settings after the refusal", r.rig.Codec(), kept, 16, 2);
        f.Merge(local, std::to_string(rate) + " Hz");
    }
}

void RefusesWithoutLogSink(const RunSettings& settings, const RefusalFormat& format, Findings& f) {
    FormatRig r(settings, format.target.number);
    if (!r.Require(f)) return;
    IVCodecInfo2& codec = r.rig.Codec();
    const std::string path = settings.Path(std::string(format.target.alias) + "-quiet.wav");
    if (!DeclareInput(codec, {22050, 16, 2}, f) ||
        !f.Code("SetOutputPath", SetPath(codec, path), kVResultOK))
        return;
    const std::size_t mark = r.rig.Mark();
    const std::string message =
        "Invalid Audio sample rate(22050) for the format " + format.name + ".";
    f.Code("StartEncoding with 22050 Hz and no log sink", codec.StartEncoding(),
           kVResultFormatNotAllowed);
    ExpectReports(f, "StartEncoding without a log sink", r.rig.ReportsSince(mark),
                  {{kVResultFormatNotAllowed, kLogSource, message.c_str()}});
    f.True(!FileExists(path), "the refused start created " + path);
}

void RefusesSize(const RunSettings& settings, const RefusalFormat& format, Findings& f) {
    const std::uint32_t number = format.target.number;
    FormatRig r(settings, number);
    if (!r.Require(f)) return;
    const std::string message = "Invalid Audio sample size(24) for the format " + format.name + ".";
    // A rate that the format takes is adopted before the size is refused.
    const std::uint32_t rate = number <= 3 ? 44100 : 48000;
    ExpectRefusedStart(f, settings, format, r, {rate, 24, 2}, message, {{16, message, true}});
    ExpectSettings(f, "the settings after the refusal", r.rig.Codec(), rate, 16, 2);
}

void RefusesChannels(const RunSettings& settings, const RefusalFormat& format, Findings& f) {
    const std::uint32_t number = format.target.number;
    FormatRig r(settings, number);
    if (!r.Require(f)) return;
    const std::string message = "Invalid Audio channel(1) for the format " + format.name + ".";
    AudioFormat incoming{44100, 16, 1};
    AudioFormat kept{44100, 16, 2};
    if (number >= 4) {
        // These formats take a new channel count with 16-bit input only: the
        // codec's own size is made 24, so that 24-bit input is not checked.
        const VPtr<CVPropertyVault> source = MakeSourceVault({{13, 24}});
        r.rig.Codec().ApplySettings(source.Get());
        ExpectSettings(f, "the settings after ApplySettings with 24 bits", r.rig.Codec(), 48000, 24,
                       2);
        incoming = {48000, 24, 1};
        kept = {48000, 24, 2};
    }
    std::vector<LogExpect> log = {{16, message, true}};
    for (const LogExpect& line : OpeningLines(kept)) log.push_back(line);
    log.push_back({4, "Could not create audio encoder."});
    ExpectRefusedStart(f, settings, format, r, incoming, message, log);
    ExpectSettings(f, "the settings after the refusal", r.rig.Codec(), kept.rate, kept.bits,
                   kept.channels);
}

// Audio that no file describes, refused even under a format without rules: sizes
// outside 8 to 32 bits, a rate of 0, one that readers would take as negative, and one
// whose bytes per second overflow the header's 32-bit field.
void RefusesIndescribable(const RunSettings& settings, Findings& f) {
    const auto& formats = HostContext::TargetFormats();
    const auto unruled = std::find_if(formats.begin(), formats.end(),
                                      [](const auto& target) { return !HasRules(target.number); });
    if (!f.True(unruled != formats.end(), "the host lists no format without rules")) return;
    const RefusalFormat format{*unruled, FormatMessageName(unruled->number)};
    const struct {
        AudioFormat incoming;
        const char* what;  // "rate" or "size"
        std::uint32_t value;
    } cases[] = {
        {{48000, 4, 2}, "size", 4},
        {{48000, 33, 2}, "size", 33},
        {{48000, 64, 1}, "size", 64},
        {{0, 16, 2}, "rate", 0},
        {{0x80000000u, 8, 1}, "rate", 0x80000000u},
        {{600000000, 32, 2}, "rate", 600000000},
    };
    for (const auto& item : cases) {
        FormatRig r(settings, unruled->number);
        if (!r.Require(f)) return;
        const std::string message = std::string("Invalid Audio sample ") + item.what + "(" +
                                    std::to_string(item.value) + ") for the format " + format.name +
                                    ".";
        Findings local;
        ExpectRefusedStart(local, settings, format, r, item.incoming, message,
                           {{16, message, true}});
        f.Merge(local, Describe(item.incoming));
    }
}

// The cases that every format with rules gets, named "refusals.<format><suffix>".
struct RefusalCase {
    const char* suffix;
    const char* description;
    void (*check)(const RunSettings&, const RefusalFormat&, Findings&);
};
constexpr RefusalCase kRefusalCases[] = {
    {".rate", gettext_noop("a rate the format's rules refuse is refused with a message"),
     RefusesRate},
    {".without-log-sink",
     gettext_noop("a refusal without a log sink still reaches the error service"),
     RefusesWithoutLogSink},
    {".size", gettext_noop("a sample size the format's rules refuse is refused, the rate adopted"),
     RefusesSize},
    {".channels",
     gettext_noop("a channel count the format's rules refuse is refused with the log shown"),
     RefusesChannels},
};

CaseTable<const RunSettings> RefusalCases() {
    CaseTable<const RunSettings> cases;
    for (const auto& target : HostContext::TargetFormats()) {
        if (!HasRules(target.number)) continue;
        const RefusalFormat format{target, FormatMessageName(target.number)};
        for (const RefusalCase& refusal : kRefusalCases) {
            cases.push_back(
                {target.alias + std::string(refusal.suffix), 1,
                 std::string(Tr(refusal.description)) + " (" + target.alias + ")",
                 [format, check = refusal.check](const RunSettings& settings, Findings& f) {
                     check(settings, format, f);
                 }});
        }
    }
    cases.push_back({"indescribable", 1,
                     gettext_noop("audio that no file describes is refused, under a format "
                                  "without rules too"),
                     RefusesIndescribable});
    return cases;
}

const AreaRegistration kRefusalsArea(TableArea({"refusals", 130, 1, 30}, RefusalCases));

}  // namespace

}  // namespace PcmHost::Validate
