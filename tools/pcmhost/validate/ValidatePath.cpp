// The path area: the output path and its override through their setters and getters
// (extension, length protocol, null arguments) and which one a session writes to.
#include <unistd.h>

#include "core/HostText.h"
#include "validate/Area.h"
#include "validate/SessionSupport.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::ToUTF16;
using Runtime::ToUTF8;

namespace {

void PathNoneSet(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const std::size_t mark = rig.Mark();
    std::uint32_t length = 77;
    UTF16Char buffer[4] = {kFill, kFill, kFill, kFill};
    f.Code("GetOutputPath(null, &n) without a path", rig.Codec().GetOutputPath(nullptr, &length),
           kVResultOK);
    f.Equal("the length without a path", length, 0u);
    length = 77;
    f.Code("GetOutputPath(buffer, &n) without a path", rig.Codec().GetOutputPath(buffer, &length),
           kVResultOK);
    f.Equal("the length without a path", length, 0u);
    f.True(buffer[0] == kFill, "GetOutputPath without a path wrote into the buffer");
    ExpectReports(f, "GetOutputPath", rig.ReportsSince(mark), {});
}

void PathNullArguments(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    std::size_t mark = rig.Mark();
    UTF16Char buffer[4] = {};
    f.Code("GetOutputPath(buffer, null)", codec.GetOutputPath(buffer, nullptr), kVResultFailed);
    ExpectReports(f, "GetOutputPath(buffer, null)", rig.ReportsSince(mark),
                  {{kVResultFailed, kCodecSource, nullptr}});
    f.Code("SetOutputPath(take1)", SetPath(codec, "take1"), kVResultOK);
    mark = rig.Mark();
    f.Code("SetOutputPath(null)", codec.SetOutputPath(nullptr), kVResultNullPointer);
    f.Equal("the path after SetOutputPath(null)", OutputPathOf(codec), "take1.wav");
    ExpectReports(f, "SetOutputPath(null)", rig.ReportsSince(mark), {});
}

void PathExtension(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const std::pair<const char*, const char*> cases[] = {
        {"take1", "take1.wav"},     {"take1.mp3", "take1.wav"}, {"take1.wav", "take1.wav"},
        {"take1.WAV", "take1.wav"}, {"take1.mpa", "take1.wav"}, {"take1.Wav", "take1.wav"},
    };
    for (const auto& [given, stored] : cases) {
        const std::string what = std::string("the path after SetOutputPath(") + given + ")";
        if (f.Code(std::string("SetOutputPath(") + given + ")", SetPath(codec, given),
                   kVResultOK)) {
            f.Equal(what, OutputPathOf(codec), stored);
        }
    }
}

void PathLengthProtocol(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    if (!f.Code("SetOutputPath(take1.wav)", SetPath(codec, "take1.wav"), kVResultOK)) return;
    std::uint32_t length = 77;
    f.Code("GetOutputPath(null, &n)", codec.GetOutputPath(nullptr, &length), kVResultOK);
    f.Equal("the length of take1.wav with its terminator", length, 10u);
    UTF16Char buffer[11];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    if (f.Code("GetOutputPath(buffer, &n)", codec.GetOutputPath(buffer, &length), kVResultOK)) {
        f.Equal("the length", length, 10u);
        if (f.True(buffer[9] == 0, "the path is not terminated at its tenth character")) {
            f.Equal("the path", ToUTF8(buffer), "take1.wav");
        }
        f.True(buffer[10] == kFill, "GetOutputPath wrote past the 10 characters");
    }
}

void PathOverride(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(codec);
    if (!f.True(static_cast<bool>(facade), "no facade")) return;
    const std::size_t mark = rig.Mark();
    f.Code("SetOutputPath(other)", SetPath(codec, "other"), kVResultOK);
    const UTF16String chosen = ToUTF16("take1.mpa");
    f.Code("SetOutputPathOverride(take1.mpa)", facade->SetOutputPathOverride(chosen.c_str()),
           kVResultOK);
    std::uint32_t length = 77;
    f.Code("GetOutputPathOverride(null, &n)", facade->GetOutputPathOverride(nullptr, &length),
           kVResultOK);
    f.Equal("the override's length with its terminator", length, 10u);
    const std::string override = ReadText([&](UTF16Char* buffer, std::uint32_t* n) {
        return facade->GetOutputPathOverride(buffer, n);
    });
    f.Equal("the override", override, "take1.mpa");
    f.Equal("GetOutputPath with an override", OutputPathOf(codec), "take1.mpa");
    f.Code("SetOutputPath(later) after the override", SetPath(codec, "later"), kVResultOK);
    f.Equal("GetOutputPath after a later SetOutputPath", OutputPathOf(codec), "take1.mpa");
    f.Code("SetOutputPathOverride(null)", facade->SetOutputPathOverride(nullptr),
           kVResultNullPointer);
    f.Equal("the override after SetOutputPathOverride(null)", OutputPathOf(codec), "take1.mpa");
    ExpectReports(f, "the path operations", rig.ReportsSince(mark), {});
}

void PathStartUsesOverride(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(codec);
    if (!f.True(static_cast<bool>(facade), "no facade")) return;
    const std::string plain = settings.Path("plain");
    const std::string chosen = settings.Path("chosen.mpa");
    f.Code("SetOutputPath", SetPath(codec, plain), kVResultOK);
    f.Code("SetOutputPathOverride", facade->SetOutputPathOverride(ToUTF16(chosen).c_str()),
           kVResultOK);
    Findings session;
    if (DeclareInput(codec, {48000, 16, 2}, session) &&
        session.Code("StartEncoding", codec.StartEncoding(), kVResultOK)) {
        const std::string data = EncodeBuffers(codec, 16, {4000}, 7, session);
        session.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
        const std::string problem = CheckWaveFile(chosen, {48000, 16, 2}, data);
        if (!problem.empty()) session.Add(problem);
    }
    f.Merge(session, "the session");
    f.True(!FileExists(plain + ".wav"),
           "the path of SetOutputPath was written despite the override");
    unlink(chosen.c_str());
    unlink((plain + ".wav").c_str());
}

void PathStartWithoutPath(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    codec.SetLogSink(rig.Host().logSink.Get());
    const std::size_t lines = rig.Host().logSink->Lines().size();
    const std::size_t mark = rig.Mark();
    const char* message = "Codec operation cannot proceed without the filename.";
    f.Code("StartEncoding without an output path", codec.StartEncoding(), kVResultNotSupported);
    ExpectReports(f, "StartEncoding", rig.ReportsSince(mark),
                  {{kVResultNotSupported, kLogSource, message}});
    ExpectLog(f, "StartEncoding", LogLinesSince(rig.Host(), lines), {{16, message, true}});
    codec.SetLogSink(nullptr);
}

const CaseTable<const RunSettings> kPathCases = {
    {"none-set", 1, gettext_noop("without a path both getters answer an empty path"), PathNoneSet},
    {"null-arguments", 1, gettext_noop("the path operations refuse null arguments"),
     PathNullArguments},
    {"extension", 1, gettext_noop("SetOutputPath gives the path the .wav extension"),
     PathExtension},
    {"length-protocol", 1, gettext_noop("the path getters follow the length protocol"),
     PathLengthProtocol},
    {"override", 1,
     gettext_noop("SetOutputPathOverride stores the override as given, read through the facade"),
     PathOverride},
    {"start-uses-override", 1, gettext_noop("a session writes to the override when there is one"),
     PathStartUsesOverride},
    {"start-without-path", 1,
     gettext_noop("StartEncoding without a path is refused with a message"), PathStartWithoutPath},
};

const AreaRegistration kPathArea(TableArea({"path", 70}, kPathCases));

}  // namespace

}  // namespace PcmHost::Validate
