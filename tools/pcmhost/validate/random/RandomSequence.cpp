// The life of a random sequence: two codecs attached, the steps, every session ended
// and its file read back, and the host's counts once both codecs are gone.
#include "validate/random/RandomSequence.h"

#include <unistd.h>

#include <algorithm>

namespace PcmHost::Validate {

using namespace Corvel;

RandomSequence::RandomSequence(const RunSettings& settings, std::uint32_t seed, int index,
                               Findings& results, Findings& files, Findings& cleanup)
    : settings(settings),
      random(seed),
      label("seed " + std::to_string(settings.seed) + " sequence " + std::to_string(index)),
      prefix(settings.Path("s" + std::to_string(index) + "-")),
      results(results),
      files(files),
      cleanup(cleanup) {}

void RandomSequence::Expect(const std::string& call, VResult got,
                            std::initializer_list<VResult> allowed) {
    if (std::find(allowed.begin(), allowed.end(), got) != allowed.end()) return;
    std::string shown;
    for (const VResult code : allowed) shown += (shown.empty() ? "" : " or ") + HexCode(code);
    results.Add(AtStep() + call + " returned " + HexCode(got) + ", not " + shown);
}

std::string RandomSequence::AtStep() const {
    return label + " call " + std::to_string(step) + ": ";
}

bool RandomSequence::Attach(Driven& d, IVCodecIterator& iterator) {
    VResult result = kVResultOK;
    d.codec = CreateCodec(iterator, &result);
    if (!d.codec) {
        results.Add(label + ": CreateCodec failed: " + HexCode(result));
        return false;
    }
    d.input = InputOf(*d.codec);
    d.facade = FacadeOf(*d.codec);
    if (!d.input || !d.facade) {
        results.Add(label + ": the codec gave no input description or facade");
        return false;
    }
    d.channelType = 3;
    d.bits = 2;
    d.rate = 32000;
    d.path.clear();
    d.override.clear();
    d.open = false;
    return true;
}

void RandomSequence::Detach(Driven& d) {
    d.input.Reset();
    d.facade.Reset();
    d.codec.Reset();
    if (d.open) {
        // Released with a session open: flushed, without a header.
        const std::string file = ReadWholeFile(d.sessionPath);
        if (file.size() != d.data.size() + 44 || file.compare(0, 44, std::string(44, '\0')) != 0 ||
            file.compare(44, std::string::npos, d.data) != 0) {
            files.Add(AtStep() + "the file of a session open at the codec's release is " +
                      std::to_string(file.size()) + " bytes, not a blank header and " +
                      std::to_string(d.data.size()) + " data bytes");
        }
        unlink(d.sessionPath.c_str());
        d.open = false;
    }
}

void RandomSequence::Start(Driven& d) {
    const std::string target = d.override.empty() ? d.path : d.override;
    const bool existed = !target.empty() && FileExists(target);
    const VResult result = d.codec->StartEncoding();
    const AudioFormat incoming{static_cast<std::uint32_t>(d.rate),
                               static_cast<std::uint32_t>(d.bits),
                               d.channelType == kChannelTypeMono ? 1u : 2u};
    const std::string call =
        std::string("StartEncoding on codec ") + d.tag + " with " + Describe(incoming);
    if (target.empty()) {
        Expect(call + " without a path", result, {kVResultNotSupported});
        return;
    }
    if (d.bits < 8 || d.rate <= 0) {
        // Left to the module: sizes below one byte may be refused or taken.
        if (result == kVResultOK) d.codec->EndEncoding();
        unlink(target.c_str());
        return;
    }
    Expect(call, result, {kVResultOK, kVResultFormatNotAllowed});
    if (result != kVResultOK) {
        if (!existed && FileExists(target))
            files.Add(AtStep() + "a refused " + call + " created a file");
        return;
    }
    d.open = true;
    d.session = incoming;
    d.sessionPath = target;
    d.data.clear();
}

void RandomSequence::Encode(Driven& d) {
    const auto size = static_cast<std::uint32_t>(Chance(10) ? Between(0, 8) : Between(0, 6000));
    const std::string bytes = SampleBytes(size, static_cast<std::uint32_t>(random()));
    const void* buffers[1] = {bytes.data()};
    const std::int32_t first = Chance(8) ? Between(-2, 3) : 0;
    const std::int32_t second = Chance(8) ? Between(-2, 3) : 0;
    const bool nullBuffers = Chance(3);
    const VResult result =
        d.codec->EncodeSamples(first, second, nullBuffers ? nullptr : buffers, &size);
    const std::string call = std::string("EncodeSamples(") + std::to_string(first) + ", " +
                             std::to_string(second) + ", " + (nullBuffers ? "null" : "buffers") +
                             ", " + std::to_string(size) + ") on codec " + d.tag;
    if (nullBuffers) {
        Expect(call, result, {kVResultNullPointer});
    } else if (first != 0 || second != 0) {
        Expect(call, result, {kVResultOutOfRange});
    } else {
        Expect(call, result, {kVResultOK});
        if (result == kVResultOK && d.open) {
            const std::uint32_t element = SampleContainerBytes(d.session.bits);
            d.data += bytes.substr(0, size / element * element);
        }
    }
}

void RandomSequence::End(Driven& d) {
    Expect(std::string("EndEncoding on codec ") + d.tag, d.codec->EndEncoding(), {kVResultOK});
    if (!d.open) return;
    d.open = false;
    const std::string problem = CheckWaveFile(d.sessionPath, d.session, d.data);
    if (!problem.empty()) files.Add(AtStep() + problem);
    unlink(d.sessionPath.c_str());
}

void RandomSequence::Run(int operations) {
    Rig rig(settings);
    if (!rig.Require(results)) return;
    ReferenceHost& host = rig.Host();
    const VPtr<IVCodecIterator> iterator = VPtr<IVCodecIterator>::Share(&rig.Iterator());
    rig.ReleaseCodec();
    const std::uint32_t strings = host.stringService ? host.stringService->ReferenceCount() : 0;
    const std::uint32_t errors = CountOf(host.errorService.Get());
    {
        Driven codecs[2];
        codecs[0].tag = 'A';
        codecs[1].tag = 'B';
        if (!Attach(codecs[0], *iterator) || !Attach(codecs[1], *iterator)) return;
        for (step = 1; step <= operations && results.Count() + files.Count() < 6; ++step) {
            Driven& d = codecs[Between(0, 1)];
            if (Chance(1)) {
                // A codec dropped and replaced, possibly with a session open.
                Detach(d);
                if (!Attach(d, *iterator)) return;
                continue;
            }
            Step(d, host);
        }
        for (Driven& d : codecs) {
            if (d.codec) End(d);
            Detach(d);
        }
    }
    CheckCleanup(host, strings, errors);
}

void RandomSequence::CheckCleanup(ReferenceHost& host, std::uint32_t strings,
                                  std::uint32_t errors) {
    if (!host.hostContext->Registrations().empty()) {
        cleanup.Add(label + ": " + std::to_string(host.hostContext->Registrations().size()) +
                    " registrations are left after every codec was released");
    }
    if (host.stringService && host.stringService->ReferenceCount() != strings) {
        cleanup.Add(label + ": the string service holds " +
                    std::to_string(host.stringService->ReferenceCount()) + " references, not " +
                    std::to_string(strings));
    }
    if (CountOf(host.errorService.Get()) != errors) {
        cleanup.Add(label + ": the error service holds " +
                    std::to_string(CountOf(host.errorService.Get())) + " references, not " +
                    std::to_string(errors));
    }
}

}  // namespace PcmHost::Validate
