// The input area: the input description's start values, getters, validating and free
// setters, and its values across a session.
#include <cstring>

#include "validate/Area.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;

namespace {

struct InputRig {
    explicit InputRig(const RunSettings& settings) : rig(settings) {
        if (rig.Ok()) input = InputOf(rig.Codec());
    }
    bool Require(Findings& f) {
        return rig.Require(f) &&
               f.True(static_cast<bool>(input), "GetInputProperties gave no input description");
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
        Value before{};
        (input.*get)(&before);
        const std::size_t mark = r.rig.Mark();
        f.Code(what, (input.*set)(value), kVResultBadValue);
        ExpectReports(f, what, r.rig.ReportsSince(mark),
                      {{kVResultBadValue, kInputSource, message}});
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
    if (f.Code("GetChannelType", input.GetChannelType(&value), kVResultOK))
        f.Equal("GetChannelType", value, 3);
    if (f.Code("GetBitsPerSample", input.GetBitsPerSample(&value), kVResultOK))
        f.Equal("GetBitsPerSample", value, 2);
    if (f.Code("GetSamplesPerSecond", input.GetSamplesPerSecond(&value), kVResultOK))
        f.Equal("GetSamplesPerSecond", value, 32000);
    if (f.Code("GetEncodingType", input.GetEncodingType(&value), kVResultOK))
        f.Equal("GetEncodingType", value, 1);
    if (f.Code("GetInputType", input.GetInputType(&value), kVResultOK))
        f.Equal("GetInputType", value, 1);
    if (f.Code("GetReservedValue", input.GetReservedValue(&value), kVResultOK))
        f.Equal("GetReservedValue", value, 0);
    std::uint32_t word = 77;
    if (f.Code("GetExtraWord", input.GetExtraWord(&word), kVResultOK))
        f.Equal("GetExtraWord", word, 0x40000000u);
    VAudioExtraInfo info;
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
    f.Equal("AddRef on the input description (held by the codec and this check)", input.AddRef(),
            3u);
    input.Release();
}

void InputNullGetters(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    IVInputProperties& input = *r.input;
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
        ExpectReports(f, what, r.rig.ReportsSince(mark),
                      {{kVResultNullPointer, kInputSource, nullptr}});
    }
}

void InputUnsupported(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    using Operation = VResult (IVInputProperties::*)(void*);
    const Operation operations[] = {
        &IVInputProperties::Reserved5,  &IVInputProperties::Reserved6,
        &IVInputProperties::Reserved7,  &IVInputProperties::Reserved8,
        &IVInputProperties::Reserved9,  &IVInputProperties::Reserved10,
        &IVInputProperties::Reserved11, &IVInputProperties::Reserved12,
        &IVInputProperties::Reserved13, &IVInputProperties::Reserved14,
        &IVInputProperties::Reserved15, &IVInputProperties::Reserved16,
    };
    int slot = 5;
    for (const Operation operation : operations) {
        const std::string what = "the operation in slot " + std::to_string(slot++);
        const std::size_t mark = r.rig.Mark();
        f.Code(what, ((*r.input).*operation)(nullptr), kVResultNotSupported);
        ExpectReports(f, what, r.rig.ReportsSince(mark),
                      {{kVResultNotSupported, kInputSource, nullptr}});
    }
}

void InputChannelType(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    ExpectValidatingSetter<std::int32_t>(
        f, r, "SetChannelType", &IVInputProperties::SetChannelType,
        &IVInputProperties::GetChannelType, {4, 3}, {2, 0, 5, -1},
        "Input channel is invalid, it should either mono or stereo");
}

void InputChannelCount(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    ExpectValidatingSetter<std::uint32_t>(
        f, r, "SetChannelCount", &IVInputProperties::SetChannelCount,
        &IVInputProperties::GetChannelCount, {1, 2}, {0, 3, 0xFFFFFFFF},
        "Input channel is invalid, it should be either 1 or 2");
}

void InputEncodingType(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    ExpectValidatingSetter<std::int32_t>(
        f, r, "SetEncodingType", &IVInputProperties::SetEncodingType,
        &IVInputProperties::GetEncodingType, {1}, {0, 2},
        "Input audio encoding type is invalid, it should be enumVAudioTypePCM");
}

void InputInputType(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    ExpectValidatingSetter<std::int32_t>(f, r, "SetInputType", &IVInputProperties::SetInputType,
                                         &IVInputProperties::GetInputType, {1, 2}, {0, 3},
                                         "Input audio type is invalid, it should be either "
                                         "audioInputInterleaved or audioInputIndependentChannels");
}

void InputFreeValues(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    IVInputProperties& input = *r.input;
    const std::size_t mark = r.rig.Mark();
    for (const std::int32_t value : {0, 7, 16, 24, 96000, -1}) {
        std::int32_t got = 77;
        f.Code("SetBitsPerSample(" + std::to_string(value) + ")", input.SetBitsPerSample(value),
               kVResultOK);
        input.GetBitsPerSample(&got);
        f.Equal("GetBitsPerSample after setting " + std::to_string(value), got, value);
        f.Code("SetSamplesPerSecond(" + std::to_string(value) + ")",
               input.SetSamplesPerSecond(value), kVResultOK);
        input.GetSamplesPerSecond(&got);
        f.Equal("GetSamplesPerSecond after setting " + std::to_string(value), got, value);
    }
    f.Code("SetExtraWord", input.SetExtraWord(0x12345678), kVResultOK);
    std::uint32_t word = 0;
    input.GetExtraWord(&word);
    f.Equal("GetExtraWord after SetExtraWord", word, 0x12345678u);
    VAudioExtraInfo info{{0x0102030405060708ull, 0x1112131415161718ull, 0xA1A2A3A4A5A6A7A8ull}};
    f.Code("SetExtraInfo", input.SetExtraInfo(&info), kVResultOK);
    VAudioExtraInfo back{};
    f.Code("GetExtraInfo", input.GetExtraInfo(&back), kVResultOK);
    f.True(std::memcmp(&info, &back, sizeof info) == 0,
           "GetExtraInfo gave other bytes than SetExtraInfo stored");
    ExpectReports(f, "the free setters", r.rig.ReportsSince(mark), {});
}

void InputValuesPersist(const RunSettings& settings, Findings& f) {
    InputRig r(settings);
    if (!r.Require(f)) return;
    r.input->SetChannelType(kChannelTypeMono);
    r.input->SetBitsPerSample(16);
    r.input->SetSamplesPerSecond(48000);
    // A session between the sets and the reads must not reset them.
    const std::string path = settings.Path("persist.wav");
    if (f.Code("SetOutputPath", SetPath(r.rig.Codec(), path), kVResultOK) &&
        f.Code("StartEncoding", r.rig.Codec().StartEncoding(), kVResultOK)) {
        f.Code("EndEncoding", r.rig.Codec().EndEncoding(), kVResultOK);
    }
    std::int32_t value = 0;
    r.input->GetChannelType(&value);
    f.Equal("the channel type after a session", value, kChannelTypeMono);
    r.input->GetSamplesPerSecond(&value);
    f.Equal("the sample rate after a session", value, 48000);
    std::remove(path.c_str());
}

const CaseTable<const RunSettings> kInputCases = {
    {"start-values", 1, gettext_noop("a new input description holds its documented start values"),
     InputStartValues},
    {"null-getters", 1, gettext_noop("every getter refuses a null out pointer and reports it"),
     InputNullGetters},
    {"unsupported", 1, gettext_noop("the input description's unused slots answer not-supported"),
     InputUnsupported},
    {"channel-type", 1,
     gettext_noop("SetChannelType takes mono and stereo and refuses others with a message"),
     InputChannelType},
    {"channel-count", 1,
     gettext_noop("SetChannelCount takes 1 and 2 and refuses others with a message"),
     InputChannelCount},
    {"encoding-type", 1, gettext_noop("SetEncodingType takes PCM only, with a message for others"),
     InputEncodingType},
    {"input-type", 1, gettext_noop("SetInputType takes interleaved and independent channels only"),
     InputInputType},
    {"free-values", 1, gettext_noop("the setters without rules store any value, silently"),
     InputFreeValues},
    {"values-persist", 1, gettext_noop("the input description keeps its values across a session"),
     InputValuesPersist},
};

const AreaRegistration kArea(TableArea({"input", 60}, kInputCases));

}  // namespace

}  // namespace PcmHost::Validate
