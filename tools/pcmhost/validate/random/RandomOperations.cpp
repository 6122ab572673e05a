// The operations of a random sequence and how often each is chosen. Each operation
// makes one call (or a few that belong together) and compares the answer with what
// the codec must give for the arguments chosen.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "corvel/IVSettingsSource.h"
#include "validate/random/RandomSequence.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::ToUTF16;

namespace {

// The keys that GetCodecProperty answers, with the size of each answer.
struct DocumentedKey {
    std::uint32_t key;
    std::uint32_t size;
};
constexpr DocumentedKey kDocumentedKeys[] = {
    {0x1, 4},     {0x2, 4},      {0x4, 4},      {0x8, 8},       {0x10, 8},    {0x20, 4},
    {0x40, 4},    {0x4000, 1},   {0x8000, 1},   {0x10000, 1},   {0x20000, 1}, {0x40000, 1},
    {0x80000, 1}, {0x100000, 1}, {0x200000, 1}, {0x1000000, 1},
};

const DocumentedKey* FindDocumentedKey(std::uint32_t key) {
    const auto found = std::find_if(std::begin(kDocumentedKeys), std::end(kDocumentedKeys),
                                    [key](const DocumentedKey& entry) { return entry.key == key; });
    return found == std::end(kDocumentedKeys) ? nullptr : found;
}

std::vector<std::uint32_t> DocumentedKeys() {
    std::vector<std::uint32_t> keys;
    for (const DocumentedKey& entry : kDocumentedKeys) keys.push_back(entry.key);
    return keys;
}

}  // namespace

void RandomSequence::Step(Driven& d, ReferenceHost& host) {
    // An operation is chosen when a number from 0 to 99 falls below its bound and
    // above the previous one's.
    struct Operation {
        int below;
        void (RandomSequence::*run)(Driven&, ReferenceHost&);
    };
    static constexpr Operation kOperations[] = {
        {8, &RandomSequence::ChangeTargetFormat}, {20, &RandomSequence::ChangeInput},
        {26, &RandomSequence::ChangePath},        {36, &RandomSequence::StartIfClosed},
        {66, &RandomSequence::EncodeBuffer},      {74, &RandomSequence::EndSession},
        {82, &RandomSequence::QueryProperty},     {86, &RandomSequence::QueryInterface},
        {89, &RandomSequence::CountReferences},   {92, &RandomSequence::QueryInput},
        {95, &RandomSequence::QueryOutputFormat}, {98, &RandomSequence::ApplySettings},
        {100, &RandomSequence::CountFacade},
    };
    const int choice = Between(0, 99);
    for (const Operation& operation : kOperations) {
        if (choice < operation.below) {
            (this->*operation.run)(d, host);
            return;
        }
    }
}

void RandomSequence::ChangeTargetFormat(Driven&, ReferenceHost& host) {
    const std::uint32_t format = Pick(random, ListedFormats());
    const std::uint32_t mode = Pick(random, std::vector<std::uint32_t>{0, 0, 1, 2, 7});
    ChangeRecorder sink;
    Expect("SetTargetFormat(" + std::to_string(format) + ", mode " + std::to_string(mode) + ")",
           host.hostContext->SetTargetFormat(format, mode, &sink), {kVResultOK});
}

void RandomSequence::ChangeInput(Driven& d, ReferenceHost&) {
    static constexpr void (RandomSequence::*kSetters[])(Driven&) = {
        &RandomSequence::SetChannelType,   &RandomSequence::SetChannelCount,
        &RandomSequence::SetBitsPerSample, &RandomSequence::SetSamplesPerSecond,
        &RandomSequence::SetEncodingType,  &RandomSequence::SetInputType,
    };
    (this->*kSetters[Between(0, 5)])(d);
}

void RandomSequence::SetChannelType(Driven& d) {
    const std::int32_t value = Between(1, 5);
    const bool accepted = value == 3 || value == 4;
    Expect("SetChannelType(" + std::to_string(value) + ") on codec " + d.tag,
           d.input->SetChannelType(value), {accepted ? kVResultOK : kVResultBadValue});
    if (accepted) d.channelType = value;
}

void RandomSequence::SetChannelCount(Driven& d) {
    const auto value = static_cast<std::uint32_t>(Between(0, 3));
    Expect("SetChannelCount(" + std::to_string(value) + ") on codec " + d.tag,
           d.input->SetChannelCount(value),
           {value == 1 || value == 2 ? kVResultOK : kVResultBadValue});
}

void RandomSequence::SetBitsPerSample(Driven& d) {
    d.bits = Pick(random, std::vector<std::int32_t>{4, 8, 16, 16, 20, 24, 32});
    Expect("SetBitsPerSample(" + std::to_string(d.bits) + ") on codec " + d.tag,
           d.input->SetBitsPerSample(d.bits), {kVResultOK});
}

void RandomSequence::SetSamplesPerSecond(Driven& d) {
    d.rate = Pick(random, std::vector<std::int32_t>{8000, 11025, 22050, 32000, 44100, 48000, 48000,
                                                    96000, 192000});
    Expect("SetSamplesPerSecond(" + std::to_string(d.rate) + ") on codec " + d.tag,
           d.input->SetSamplesPerSecond(d.rate), {kVResultOK});
}

void RandomSequence::SetEncodingType(Driven& d) {
    const std::int32_t value = Between(0, 2);
    Expect("SetEncodingType(" + std::to_string(value) + ") on codec " + d.tag,
           d.input->SetEncodingType(value), {value == 1 ? kVResultOK : kVResultBadValue});
}

void RandomSequence::SetInputType(Driven& d) {
    const std::int32_t value = Between(0, 3);
    Expect("SetInputType(" + std::to_string(value) + ") on codec " + d.tag,
           d.input->SetInputType(value),
           {value == 1 || value == 2 ? kVResultOK : kVResultBadValue});
}

void RandomSequence::ChangePath(Driven& d, ReferenceHost&) {
    IVCodecInfo2& codec = *d.codec;
    if (Chance(3)) {
        const std::string path =
            prefix + d.tag + "-chosen" + std::to_string(Between(1, 2)) + ".mpa";
        Expect(std::string("SetOutputPathOverride on codec ") + d.tag,
               d.facade->SetOutputPathOverride(ToUTF16(path).c_str()), {kVResultOK});
        d.override = path;
    } else if (Chance(5)) {
        Expect(std::string("SetOutputPath(null) on codec ") + d.tag, codec.SetOutputPath(nullptr),
               {kVResultNullPointer});
    } else {
        const int which = Between(1, 3);
        const std::string stem = prefix + d.tag + "-take" + std::to_string(which);
        const std::string given = which == 1 ? stem : which == 2 ? stem + ".wav" : stem + ".mp3";
        Expect(std::string("SetOutputPath on codec ") + d.tag, SetPath(codec, given), {kVResultOK});
        d.path = stem + ".wav";
    }
    const std::string want = d.override.empty() ? d.path : d.override;
    const std::string got = OutputPathOf(codec);
    if (got != want)
        results.Add(AtStep() + "GetOutputPath is \"" + got + "\", not \"" + want + "\"");
}

void RandomSequence::StartIfClosed(Driven& d, ReferenceHost&) {
    if (!d.open) Start(d);
}

void RandomSequence::EncodeBuffer(Driven& d, ReferenceHost&) { Encode(d); }

void RandomSequence::EndSession(Driven& d, ReferenceHost&) { End(d); }

void RandomSequence::QueryProperty(Driven& d, ReferenceHost&) {
    const std::uint32_t key =
        Chance(70) ? Pick(random, DocumentedKeys()) : static_cast<std::uint32_t>(random());
    std::uint8_t value[16];
    std::uint32_t size = 0xDEAD;
    std::uint32_t extra = 7;
    const VResult result = d.codec->GetCodecProperty(key, nullptr, value, &size, nullptr, &extra);
    const std::string call = "GetCodecProperty(" + HexCode(key) + ") on codec " + d.tag;
    if (const DocumentedKey* documented = FindDocumentedKey(key)) {
        Expect(call, result, {kVResultOK});
        if (size != documented->size)
            results.Add(AtStep() + call + " size " + std::to_string(size));
        if (key == 0x20) {
            std::uint32_t channels = 0;
            std::memcpy(&channels, value, 4);
            if (channels != 1 && channels != 2)
                results.Add(label + ": " + call + " answered " + std::to_string(channels) +
                            " channels");
        }
    } else {
        Expect(call, result, {kVResultUnknownKey});
    }
    if (extra != 0)
        results.Add(AtStep() + call + " left the extra word at " + std::to_string(extra));
}

void RandomSequence::QueryInterface(Driven& d, ReferenceHost&) {
    const _VGUID known[] = {IVCodecInfo::iid, IVCodecInfo2::iid, IVMPEGAdvancedAudioCodec::iid,
                            IVCodecOutputProperties::iid, IVUnknown::iid};
    _VGUID id = known[Between(0, 4)];
    const bool garbage = Chance(40);
    if (garbage) id.data4[Between(0, 7)] ^= static_cast<std::uint8_t>(Between(1, 255));
    void* out = Untouched();
    const VResult result = d.codec->QueryInterface(id, &out);
    Expect(std::string("QueryInterface on codec ") + d.tag, result,
           {garbage ? kVResultNoInterface : kVResultOK});
    if (result == kVResultOK && out && out != Untouched()) static_cast<IVUnknown*>(out)->Release();
    if (result != kVResultOK && out != nullptr)
        results.Add(label + ": a failed QueryInterface left a pointer");
}

void RandomSequence::CountReferences(Driven& d, ReferenceHost&) {
    const std::uint32_t count = d.codec->AddRef();
    if (d.codec->Release() != count - 1)
        results.Add(label + ": Release did not return the count before AddRef");
}

void RandomSequence::QueryInput(Driven& d, ReferenceHost&) {
    const auto selector = static_cast<std::uint32_t>(Chance(80) ? 0 : Between(1, 3));
    VPtr<IVInputProperties> input;
    Expect("GetInputProperties(" + std::to_string(selector) + ")",
           d.codec->GetInputProperties(selector, 0, input.Put()),
           {selector == 0 ? kVResultOK : kVResultOutOfRange});
    if (selector != 0) input.Detach();
}

void RandomSequence::QueryOutputFormat(Driven& d, ReferenceHost&) {
    VPtr<IVCodecOutputProperties> facet;
    d.codec->QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid());
    if (!facet) return;
    alignas(8) std::uint8_t record[96] = {};
    const auto size = static_cast<std::uint32_t>(Between(0, 96));
    std::memcpy(record, &size, 4);
    Expect("GetOutputFormat of size " + std::to_string(size),
           facet->GetOutputFormat(reinterpret_cast<VOutputFormatRecord*>(record)), {kVResultOK});
}

void RandomSequence::ApplySettings(Driven& d, ReferenceHost&) {
    const VPtr<CVPropertyVault> source =
        MakeSourceVault({{12, Pick(random, std::vector<std::uint32_t>{1, 2})},
                         {13, Pick(random, AllSizes())},
                         {14, Pick(random, AllRates())}});
    // The final walk selects the rate or its fallback: a list without 48 kHz
    // (formats 1 and 3) makes that selection fail with the library's code.
    Expect(std::string("ApplySettings on codec ") + d.tag, d.codec->ApplySettings(source.Get()),
           {kVResultOK, kVResultNotFound});
}

void RandomSequence::CountFacade(Driven& d, ReferenceHost&) {
    const std::uint32_t count = CountOf(d.facade.Get());
    if (count != 1) results.Add(label + ": the facade's count is " + std::to_string(count));
}

}  // namespace PcmHost::Validate
