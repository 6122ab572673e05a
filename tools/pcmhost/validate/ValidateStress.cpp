// The checks under load: seeded random call sequences that mix valid and invalid
// calls on two codecs of one host, and calls from several threads at once, each
// bounded by a watchdog.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "corvel/IVSettingsSource.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::HostContext;
using Runtime::ToUTF16;

namespace {

// The keys that GetCodecProperty must answer with kVResultOK; the random checks expect
// kVResultUnknownKey for the rest. The set has gaps, such as 0x80 to 0x2000, so a range test could
// not replace the table.
constexpr std::uint32_t kDocumentedKeys[] = {0x1,     0x2,     0x4,     0x8,      0x10,     0x20,
                                             0x40,    0x4000,  0x8000,  0x10000,  0x20000,  0x40000,
                                             0x80000, 0x100000, 0x200000, 0x1000000};

// Gives the byte count that the property call must report for a key. The default of 1 covers the
// remaining documented keys, 0x4000 for example, but it also answers for undocumented ones, so
// callers check IsDocumentedKey first.
std::uint32_t KeySize(std::uint32_t key) {
    switch (key) {
    case 0x8:
    case 0x10: return 8;
    case 0x1:
    case 0x2:
    case 0x4:
    case 0x20:
    case 0x40: return 4;
    default: return 1;
    }
}

// Decides the expected result from the key itself, not from how it was drawn: a random 32-bit
// value can happen to be a documented key.
bool IsDocumentedKey(std::uint32_t key) {
    return std::find(std::begin(kDocumentedKeys), std::end(kDocumentedKeys), key) != std::end(kDocumentedKeys);
}

std::vector<std::uint32_t> ListedFormats() {
    std::vector<std::uint32_t> numbers;
    for (const auto& format : HostContext::TargetFormats()) numbers.push_back(format.number);
    return numbers;
}

// Draws one element with equal chance per entry, so a repeated entry weighs more: {0, 0, 1, 2, 7}
// gives 0 two times in five. The vector must not be empty, since size() - 1 would wrap. The result
// refers into the vector, so with a temporary it has to be copied within the same statement.
template <class T>
const T& Pick(std::mt19937& random, const std::vector<T>& values) {
    return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)];
}

// --- Random call sequences ---------------------------------------------------------------

// What a host knows of one codec while it drives it.
struct Driven {
    // 'A' or 'B'. It goes into file names as well as messages, which keeps the two codecs of a
    // sequence from writing to the same file.
    char tag;
    VPtr<IVCodecInfo2> codec;
    VPtr<IVInputProperties> input;
    VPtr<IVMPEGAdvancedAudioCodec> facade;
    // The input settings the model assumes for a new codec. With 2 bits, a start before any
    // SetBitsPerSample takes the lenient branch in Start.
    std::int32_t channelType = 3;
    std::int32_t bits = 2;
    std::int32_t rate = 32000;
    std::string path;      // what SetOutputPath stored
    std::string override;  // what SetOutputPathOverride stored
    // True only between a StartEncoding that returned kVResultOK and the matching End or Detach.
    // It decides whether encoded bytes are recorded and whether a file is checked.
    bool open = false;
    // The format and path as they were at the start. Later steps may change bits, rate or path
    // while the session runs, and the file must still match these copies.
    AudioFormat session;
    std::string sessionPath;
    // The bytes expected after the 44-byte header, whole samples only.
    std::string data;
};

// Drives two codecs and keeps a model of each in Driven, against which every step's result is
// compared. One engine makes all the draws, so a seed replays the same sequence, and an added or
// removed draw shifts every choice after it. The three Findings belong to the caller and gather
// over all sequences.
class RandomSequence {
public:
    RandomSequence(const RunSettings& settings, std::uint32_t seed, int index, Findings& results,
                   Findings& files, Findings& cleanup)
        : settings(settings), random(seed), label("seed " + std::to_string(settings.seed) + " sequence " + std::to_string(index)),
          prefix(settings.Path("s" + std::to_string(index) + "-")), results(results), files(files), cleanup(cleanup) {}

    void Run(int operations);

private:
    // Records a finding unless the code is among the allowed ones. Calls whose outcome depends on
    // state the model does not track, such as the host's target format, pass more than one code.
    void Expect(const std::string& call, VResult got, std::initializer_list<VResult> allowed) {
        if (std::find(allowed.begin(), allowed.end(), got) != allowed.end()) return;
        std::string shown;
        for (const VResult code : allowed) shown += (shown.empty() ? "" : " or ") + HexCode(code);
        results.Add(label + " call " + std::to_string(step) + ": " + call + " returned " + HexCode(got) + ", not " + shown);
    }
    // Draws 0 to 99, so Chance(3) is true for 0, 1 and 2.
    bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; }
    // Both ends are included: Between(0, 1) picks either of two codecs.
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    bool Attach(Driven& d, IVCodecIterator& iterator);
    void Detach(Driven& d);
    void Step(Driven& d, ReferenceHost& host);
    void Start(Driven& d);
    void Encode(Driven& d);
    void End(Driven& d);

    const RunSettings& settings;
    std::mt19937 random;
    std::string label;
    std::string prefix;
    Findings& results;
    Findings& files;
    Findings& cleanup;
    // The number of the current call for the messages. It is 0 while the first two codecs are
    // attached, and Run's loop advances it.
    int step = 0;
};

// Creates a codec with its input description and facade and puts the model back to a new codec's
// state; only the tag stays. When it returns false the Driven may be partly filled, and the
// sequence must end.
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

// Drops the input description and the facade before the codec, so that the last reset is the one
// that can end a session still open. Only after that can the file on disk be judged. A session
// with 1000 data bytes must leave 1044 bytes, the first 44 of them zero.
void RandomSequence::Detach(Driven& d) {
    d.input.Reset();
    d.facade.Reset();
    d.codec.Reset();
    if (d.open) {
        // Released with a session open: flushed, without a header.
        const std::string file = ReadWholeFile(d.sessionPath);
        // The size test has to come first: on a file shorter than 44 bytes, compare(44, ...) would
        // throw std::out_of_range.
        if (file.size() != d.data.size() + 44 || file.compare(0, 44, std::string(44, '\0')) != 0 ||
            file.compare(44, std::string::npos, d.data) != 0) {
            files.Add(label + " call " + std::to_string(step) + ": the file of a session open at the codec's release is " +
                      std::to_string(file.size()) + " bytes, not a blank header and " + std::to_string(d.data.size()) + " data bytes");
        }
        // Later sessions of this sequence may use the same path, and Start's test for a file
        // created by a refused start needs it gone.
        unlink(d.sessionPath.c_str());
        d.open = false;
    }
}

// Predicts the outcome of StartEncoding from the model, then compares. The caller must make sure
// that no session is open, because a successful start overwrites the session fields.
void RandomSequence::Start(Driven& d) {
    // An override wins over the ordinary path, the same rule that Step applies to GetOutputPath.
    const std::string target = d.override.empty() ? d.path : d.override;
    // Taken before the call, since afterwards a file that was already there could not be told from
    // one the refused start made.
    const bool existed = !target.empty() && FileExists(target);
    const VResult result = d.codec->StartEncoding();
    const AudioFormat incoming{static_cast<std::uint32_t>(d.rate), static_cast<std::uint32_t>(d.bits),
                               d.channelType == kChannelTypeMono ? 1u : 2u};
    const std::string call = std::string("StartEncoding on codec ") + d.tag + " with " + Describe(incoming);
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
    // Both codes are right here: whether the format is allowed depends on the host's target
    // format, which either codec's steps may have changed and the model does not keep.
    Expect(call, result, {kVResultOK, kVResultFormatNotAllowed});
    if (result != kVResultOK) {
        if (!existed && FileExists(target)) files.Add(label + " call " + std::to_string(step) + ": a refused " + call + " created a file");
        return;
    }
    d.open = true;
    // From here on the session is checked against these copies, not against d.bits, d.rate or
    // d.path, which later steps may change.
    d.session = incoming;
    d.sessionPath = target;
    d.data.clear();
}

void RandomSequence::Encode(Driven& d) {
    // One call in ten is at most 8 bytes long, which brings in empty buffers and buffers shorter
    // than one sample.
    const auto size = static_cast<std::uint32_t>(Chance(10) ? Between(0, 8) : Between(0, 6000));
    const std::string bytes = SampleBytes(size, static_cast<std::uint32_t>(random()));
    const void* buffers[1] = {bytes.data()};
    const std::int32_t first = Chance(8) ? Between(-2, 3) : 0;
    const std::int32_t second = Chance(8) ? Between(-2, 3) : 0;
    const bool nullBuffers = Chance(3);
    const VResult result = d.codec->EncodeSamples(first, second, nullBuffers ? nullptr : buffers, &size);
    const std::string call = std::string("EncodeSamples(") + std::to_string(first) + ", " + std::to_string(second) + ", " +
                             (nullBuffers ? "null" : "buffers") + ", " + std::to_string(size) + ") on codec " + d.tag;
    // The order of these tests is the order of precedence expected of the codec: a null buffer
    // array is reported even when an index is wrong too.
    if (nullBuffers) {
        Expect(call, result, {kVResultNullPointer});
    } else if (first != 0 || second != 0) {
        // Only 0 is valid for both indexes. Negative ones are refused in the same way, whether or
        // not a session is open.
        Expect(call, result, {kVResultOutOfRange});
    } else {
        // The call must succeed without a session as well; the bytes then go nowhere and are not
        // recorded.
        Expect(call, result, {kVResultOK});
        if (result == kVResultOK && d.open) {
            const std::uint32_t element = SampleContainerBytes(d.session.bits);
            // Only whole samples are expected in the file. With 3-byte samples, a buffer of 1001
            // bytes counts as 1001 / 3 * 3 = 999 bytes, and the last 2 are not carried into the
            // next call.
            d.data += bytes.substr(0, size / element * element);
        }
    }
}

// EndEncoding must return kVResultOK even when nothing is open; only an open session has a file to
// check.
void RandomSequence::End(Driven& d) {
    Expect(std::string("EndEncoding on codec ") + d.tag, d.codec->EndEncoding(), {kVResultOK});
    if (!d.open) return;
    // Cleared before the check, so that a later Detach does not look for a file already checked
    // and removed.
    d.open = false;
    const std::string problem = CheckWaveFile(d.sessionPath, d.session, d.data);
    if (!problem.empty()) files.Add(label + " call " + std::to_string(step) + ": " + problem);
    unlink(d.sessionPath.c_str());
}

// Makes one weighted call. Of 100 draws, 8 change the target format, 12 set an input value, 6 a
// path, 10 start, 30 encode and 8 end a session; the last 26 query properties, interfaces, counts
// and settings. Changing a limit changes the share of the branch after it too.
void RandomSequence::Step(Driven& d, ReferenceHost& host) {
    IVCodecInfo2& codec = *d.codec;
    const int choice = Between(0, 99);
    // The target format belongs to the host, so this step can affect both codecs, including one
    // with a session open.
    if (choice < 8) {
        const std::uint32_t format = Pick(random, ListedFormats());
        const std::uint32_t mode = Pick(random, std::vector<std::uint32_t>{0, 0, 1, 2, 7});
        ChangeRecorder sink;
        Expect("SetTargetFormat(" + std::to_string(format) + ", mode " + std::to_string(mode) + ")",
               host.hostContext->SetTargetFormat(format, mode, &sink), {kVResultOK});
    } else if (choice < 20) {
        IVInputProperties& input = *d.input;
        const std::string on = std::string(" on codec ") + d.tag;
        switch (Between(0, 5)) {
        case 0: {
            const std::int32_t value = Between(1, 5);
            // Only an accepted value enters the model. After a refusal the codec must go on with
            // the old channel type, which the next checked session shows.
            const bool accepted = value == 3 || value == 4;
            Expect("SetChannelType(" + std::to_string(value) + ")" + on, input.SetChannelType(value), {accepted ? kVResultOK : kVResultBadValue});
            if (accepted) d.channelType = value;
            break;
        }
        case 1: {
            const auto value = static_cast<std::uint32_t>(Between(0, 3));
            // The model keeps no channel count: Start goes on deriving the channels from
            // channelType, whatever was accepted here.
            Expect("SetChannelCount(" + std::to_string(value) + ")" + on, input.SetChannelCount(value),
                   {value == 1 || value == 2 ? kVResultOK : kVResultBadValue});
            break;
        }
        case 2: {
            // Stored before the call because each listed value must be accepted, even 4, which
            // later sends Start into its lenient branch.
            d.bits = Pick(random, std::vector<std::int32_t>{4, 8, 16, 16, 20, 24, 32});
            Expect("SetBitsPerSample(" + std::to_string(d.bits) + ")" + on, input.SetBitsPerSample(d.bits), {kVResultOK});
            break;
        }
        case 3: {
            d.rate = Pick(random, std::vector<std::int32_t>{8000, 11025, 22050, 32000, 44100, 48000, 48000, 96000, 192000});
            Expect("SetSamplesPerSecond(" + std::to_string(d.rate) + ")" + on, input.SetSamplesPerSecond(d.rate), {kVResultOK});
            break;
        }
        case 4: {
            const std::int32_t value = Between(0, 2);
            Expect("SetEncodingType(" + std::to_string(value) + ")" + on, input.SetEncodingType(value), {value == 1 ? kVResultOK : kVResultBadValue});
            break;
        }
        default: {
            const std::int32_t value = Between(0, 3);
            Expect("SetInputType(" + std::to_string(value) + ")" + on, input.SetInputType(value),
                   {value == 1 || value == 2 ? kVResultOK : kVResultBadValue});
        }
        }
    } else if (choice < 26) {
        if (Chance(3)) {
            // Once set, an override holds until the codec is replaced and hides the effect of
            // later SetOutputPath calls.
            const std::string path = prefix + d.tag + "-chosen" + std::to_string(Between(1, 2)) + ".mpa";
            Expect(std::string("SetOutputPathOverride on codec ") + d.tag, d.facade->SetOutputPathOverride(ToUTF16(path).c_str()), {kVResultOK});
            d.override = path;
        } else if (Chance(5)) {
            // The model is left alone, so the comparison below also shows that the refused call
            // kept the stored path.
            Expect(std::string("SetOutputPath(null) on codec ") + d.tag, codec.SetOutputPath(nullptr), {kVResultNullPointer});
        } else {
            const int which = Between(1, 3);
            const std::string stem = prefix + d.tag + "-take" + std::to_string(which);
            // The three spellings must all be stored with a .wav ending: "take1" gains it,
            // "take2.wav" keeps it, and "take3.mp3" becomes "take3.wav".
            const std::string given = which == 1 ? stem : which == 2 ? stem + ".wav" : stem + ".mp3";
            Expect(std::string("SetOutputPath on codec ") + d.tag, SetPath(codec, given), {kVResultOK});
            d.path = stem + ".wav";
        }
        const std::string want = d.override.empty() ? d.path : d.override;
        const std::string got = OutputPathOf(codec);
        if (got != want) results.Add(label + " call " + std::to_string(step) + ": GetOutputPath is \"" + got + "\", not \"" + want + "\"");
    } else if (choice < 36) {
        // A start within an open session is skipped, since the model has no expected result for
        // it.
        if (!d.open) Start(d);
    } else if (choice < 66) {
        Encode(d);
    } else if (choice < 74) {
        End(d);
    } else if (choice < 82) {
        // About seven in ten draws take a documented key. The rest are arbitrary 32-bit values,
        // mostly unknown ones.
        const std::uint32_t key = Chance(70) ? Pick(random, std::vector<std::uint32_t>(std::begin(kDocumentedKeys), std::end(kDocumentedKeys)))
                                             : static_cast<std::uint32_t>(random());
        std::uint8_t value[16];
        // This and the extra word begin with values that no right answer has, so an output the
        // codec did not write shows up. The extra word must become 0 for unknown keys as well.
        std::uint32_t size = 0xDEAD;
        std::uint32_t extra = 7;
        const VResult result = codec.GetCodecProperty(key, nullptr, value, &size, nullptr, &extra);
        const std::string call = "GetCodecProperty(" + HexCode(key) + ") on codec " + d.tag;
        if (IsDocumentedKey(key)) {
            Expect(call, result, {kVResultOK});
            if (size != KeySize(key)) results.Add(label + " call " + std::to_string(step) + ": " + call + " size " + std::to_string(size));
            // The one key whose value is read and not just its size: its 4 bytes must hold 1 or 2.
            if (key == 0x20) {
                std::uint32_t channels = 0;
                std::memcpy(&channels, value, 4);
                if (channels != 1 && channels != 2) results.Add(label + ": " + call + " answered " + std::to_string(channels) + " channels");
            }
        } else {
            Expect(call, result, {kVResultUnknownKey});
        }
        if (extra != 0) results.Add(label + " call " + std::to_string(step) + ": " + call + " left the extra word at " + std::to_string(extra));
    } else if (choice < 86) {
        const _VGUID known[] = {IVCodecInfo::iid, IVCodecInfo2::iid, IVMPEGAdvancedAudioCodec::iid,
                                IVCodecOutputProperties::iid, IVUnknown::iid};
        _VGUID id = known[Between(0, 4)];
        const bool garbage = Chance(40);
        // XOR with 1 to 255 changes the chosen byte without fail, so the altered id cannot equal
        // the one it was copied from.
        if (garbage) id.data4[Between(0, 7)] ^= static_cast<std::uint8_t>(Between(1, 255));
        // A marker that is neither null nor an object. It tells an output that was not written
        // from one set to null, which a failed query must do, and it must not be released.
        void* out = Untouched();
        const VResult result = codec.QueryInterface(id, &out);
        Expect(std::string("QueryInterface on codec ") + d.tag, result, {garbage ? kVResultNoInterface : kVResultOK});
        if (result == kVResultOK && out && out != Untouched()) static_cast<IVUnknown*>(out)->Release();
        if (result != kVResultOK && out != nullptr) results.Add(label + ": a failed QueryInterface left a pointer");
    } else if (choice < 89) {
        // Holds only because a sequence runs on one thread: nothing else can change the count
        // between the two calls.
        const std::uint32_t count = codec.AddRef();
        if (codec.Release() != count - 1) results.Add(label + ": Release did not return the count before AddRef");
    } else if (choice < 92) {
        const auto selector = static_cast<std::uint32_t>(Chance(80) ? 0 : Between(1, 3));
        VPtr<IVInputProperties> input;
        Expect("GetInputProperties(" + std::to_string(selector) + ")", codec.GetInputProperties(selector, 0, input.Put()),
               {selector == 0 ? kVResultOK : kVResultOutOfRange});
        // After an expected refusal the pointer owns nothing, so it is let go without a Release.
        if (selector != 0) input.Detach();
    } else if (choice < 95) {
        VPtr<IVCodecOutputProperties> facet;
        codec.QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid());
        if (facet) {
            alignas(8) std::uint8_t record[96] = {};
            // The size goes into the record's first four bytes and may be anything from 0 to 96.
            // The buffer has the full 96, so the claimed size does not exceed the memory behind
            // it.
            const auto size = static_cast<std::uint32_t>(Between(0, 96));
            std::memcpy(record, &size, 4);
            Expect("GetOutputFormat of size " + std::to_string(size), facet->GetOutputFormat(reinterpret_cast<VOutputFormatRecord*>(record)), {kVResultOK});
        }
    } else if (choice < 98) {
        // Each list offers valid values only. The model's channel type, bits and rate stay as they
        // are, since Start goes on expecting the values declared through the input description.
        const VPtr<CVPropertyVault> source = MakeSourceVault(
            {{12, Pick(random, std::vector<std::uint32_t>{1, 2})}, {13, Pick(random, AllSizes())}, {14, Pick(random, AllRates())}});
        // The final walk selects the rate or its fallback: a list without 48 kHz
        // (formats 1 and 3) makes that selection fail with the library's code.
        Expect(std::string("ApplySettings on codec ") + d.tag, codec.ApplySettings(source.Get()), {kVResultOK, kVResultNotFound});
    } else {
        // FacadeOf's result is held in d.facade alone, so one reference is expected, however many
        // the codec has.
        const std::uint32_t count = CountOf(d.facade.Get());
        if (count != 1) results.Add(label + ": the facade's count is " + std::to_string(count));
    }
}

// Runs one sequence on a rig of its own and then looks for leaks. An early return after a failed
// Attach skips the leak checks, because the counts would say little about a broken run.
void RandomSequence::Run(int operations) {
    Rig rig(settings);
    if (!rig.Require(results)) return;
    ReferenceHost& host = rig.Host();
    const VPtr<IVCodecIterator> iterator = VPtr<IVCodecIterator>::Share(&rig.Iterator());
    // The rig's own codec goes before the counts below are taken; otherwise its references would
    // be in the baseline but not in the final counts.
    rig.ReleaseCodec();
    const std::uint32_t strings = host.stringService ? host.stringService->ReferenceCount() : 0;
    const std::uint32_t errors = CountOf(host.errorService.Get());
    {
        // The inner scope destroys both codecs before the registrations and service counts are
        // compared.
        Driven codecs[2];
        codecs[0].tag = 'A';
        codecs[1].tag = 'B';
        if (!Attach(codecs[0], *iterator) || !Attach(codecs[1], *iterator)) return;
        // The findings are shared by all sequences, so once six have been gathered the later
        // sequences make no random calls; they still attach, tear down and check for leaks.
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
            // Ending first closes and checks a session still open, so that the Detach after it
            // does not expect the blank header of an abandoned one.
            if (d.codec) End(d);
            Detach(d);
        }
    }
    if (!host.hostContext->Registrations().empty()) {
        cleanup.Add(label + ": " + std::to_string(host.hostContext->Registrations().size()) +
                    " registrations are left after every codec was released");
    }
    if (host.stringService && host.stringService->ReferenceCount() != strings) {
        cleanup.Add(label + ": the string service holds " + std::to_string(host.stringService->ReferenceCount()) +
                    " references, not " + std::to_string(strings));
    }
    if (CountOf(host.errorService.Get()) != errors) {
        cleanup.Add(label + ": the error service holds " + std::to_string(CountOf(host.errorService.Get())) +
                    " references, not " + std::to_string(errors));
    }
}

// --- Threads ---------------------------------------------------------------------------------

// Runs the workers at once; a run that does not end in time is reported and ends the
// area, since threads that hang cannot be joined.
void RunWithWatchdog(Reporter& reporter, std::string_view name, int seconds,
                     std::vector<std::function<void()>> workers) {
    // Held through a shared_ptr that each thread copies, so the lock and the counter live as long
    // as the last thread that uses them.
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        std::size_t finished = 0;
    };
    auto shared = std::make_shared<Shared>();
    std::vector<std::thread> threads;
    for (auto& work : workers) {
        threads.emplace_back([shared, work = std::move(work)] {
            // The work must not throw: an exception leaving a std::thread ends the process, and
            // the finished count below would not be reached.
            work();
            std::lock_guard hold(shared->lock);
            ++shared->finished;
            shared->done.notify_all();
        });
    }
    std::unique_lock hold(shared->lock);
    // The predicate is tested under the lock before any waiting, so workers that finished earlier
    // are not missed. The result is the predicate's value, false only when time ran out with a
    // worker still busy.
    const bool ended = shared->done.wait_for(hold, std::chrono::seconds(seconds),
                                              [&] { return shared->finished == threads.size(); });
    if (!ended) {
        reporter.Fail(name, "the threads did not finish within " + std::to_string(seconds) + " s (" +
                                std::to_string(shared->finished) + " of " + std::to_string(threads.size()) +
                                " ended): a deadlock or a hang");
        reporter.Finish();
        // Leaves without running destructors: destroying a joinable std::thread would call
        // std::terminate, and the hung workers still refer to the caller's locals. Finish has to
        // come first, as nothing after this line runs.
        _exit(0);
    }
    hold.unlock();
    for (std::thread& thread : threads) thread.join();
}

// Findings shared by worker threads.
class SharedFindings {
public:
    // Keeps at most 20 entries from this path, so a fault that repeats in every round does not
    // flood the report. Merge has no such limit.
    void Add(const std::string& text) {
        std::lock_guard hold(lock);
        if (findings.Count() < 20) findings.Add(text);
    }
    void Merge(const Findings& other, const std::string& context) {
        if (other.Empty()) return;
        std::lock_guard hold(lock);
        findings.Merge(other, context);
    }
    // Returns a copy and clears nothing, so a loop may call it each round to see whether anything
    // has been found.
    Findings Take() {
        std::lock_guard hold(lock);
        return findings;
    }

private:
    std::mutex lock;
    Findings findings;
};

// Bounds each RunWithWatchdog call, not the whole area: the release race starts a new limit in
// every round.
constexpr int kWatchdogSeconds = 20;

}  // namespace

void RunRandomChecks(const RunSettings& settings, Reporter& reporter) {
    // Strictness 5 gives 3 sequences of 400 calls, and 10 gives 3 + 5 * 37 / 5 = 40 sequences of
    // 5000. The product is formed before the integer division, so 6 gives 3 + 7 = 10.
    const int sequences = 3 + (settings.strictness - 5) * 37 / 5;
    const int operations = 400 + (settings.strictness - 5) * 920;
    Findings results;
    Findings files;
    Findings cleanup;
    for (int index = 1; index <= sequences; ++index) {
        try {
            // Gives each sequence its own engine seed: seed 1 with index 2 makes 1000005.
            // Neighbouring run seeds lie 1000003 apart, far more than the 40 indexes used at
            // strictness 10, so they do not share sequences.
            RandomSequence sequence(settings, settings.seed * 1000003u + static_cast<std::uint32_t>(index), index, results, files, cleanup);
            sequence.Run(operations);
        } catch (const std::exception& error) {
            // An exception ends only its own sequence; the findings made so far are kept and the
            // next sequence still runs.
            results.Add("sequence " + std::to_string(index) + ": an exception escaped: " + error.what());
        }
    }
    reporter.Result("random.results", results);
    reporter.Result("random.files", files);
    reporter.Result("random.cleanup", cleanup);
}

void RunThreadChecks(const RunSettings& settings, Reporter& reporter) {
    const int threads = settings.strictness >= 10 ? 8 : 4;

    reporter.Run("threads.release-race", [&](Findings& f) {
        Rig rig(settings);
        if (!rig.Require(f)) return;
        const int rounds = settings.Scaled(100, 2000);
        const VPtr<IVCodecIterator> iterator = VPtr<IVCodecIterator>::Share(&rig.Iterator());
        SharedFindings shared;
        for (int round = 0; round < rounds && shared.Take().Empty(); ++round) {
            // Every tenth round races on a whole codec, the others on a facade.
            IVUnknown* object = nullptr;
            VResult result = kVResultOK;
            VPtr<IVCodecInfo2> codec;
            if (round % 10 == 0) {
                codec = CreateCodec(*iterator, &result);
                // The smart pointer gives up its reference without releasing it, so that the raw
                // pointer's Releases are the only ones.
                object = codec.Detach();
            } else {
                object = FacadeOf(rig.Codec()).Detach();
            }
            if (!f.True(object != nullptr, "no object to release")) return;
            // Makes two references, one for each thread. The thread that releases first must see 1
            // and the other 0.
            object->AddRef();
            // Both threads wait until the other is ready too, so that the two Releases
            // meet; they yield while waiting, which a machine with few cores needs.
            std::atomic<int> ready{0};
            // 9 is no valid outcome, so a slot that was not written fails the test below.
            std::uint32_t results[2] = {9, 9};
            std::vector<std::function<void()>> workers;
            for (int side = 0; side < 2; ++side) {
                workers.push_back([&, side] {
                    ready.fetch_add(1);
                    while (ready.load() < 2) std::this_thread::yield();
                    results[side] = object->Release();
                });
            }
            RunWithWatchdog(reporter, "threads.release-race", kWatchdogSeconds, std::move(workers));
            // True only for 1 and 0 in either order. Two zeros would mean that both threads took
            // theirs for the last reference, and two ones that neither did.
            const bool one = (results[0] == 0) != (results[1] == 0) && results[0] + results[1] == 1;
            if (!one) {
                shared.Add("round " + std::to_string(round + 1) + ": the two Releases returned " +
                           std::to_string(results[0]) + " and " + std::to_string(results[1]) + ", not 1 and 0");
            }
        }
        f.Merge(shared.Take(), "the race");
        // The rig still holds its own codec, so four registrations are expected and not none. More
        // would mean that a raced codec went away without taking its own back.
        f.Equal("registrations after the raced codecs are gone", rig.Host().hostContext->Registrations().size(), 4u);
    });

    reporter.Run("threads.refcount-contention", [&](Findings& f) {
        Rig rig(settings);
        if (!rig.Require(f)) return;
        IVCodecInfo2* codec = &rig.Codec();
        VPtr<IVCodecOutputProperties> facet;
        codec->QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid());
        const VPtr<IVInputProperties> input = InputOf(*codec);
        if (!f.True(facet && input, "no facet or input description")) return;
        // Taken after the facet and the input description were fetched, so the references these
        // hold are part of the baseline.
        const std::uint32_t codecCount = CountOf(codec);
        const std::uint32_t inputCount = CountOf(input.Get());
        const int pairs = settings.Scaled(2000, 100000);
        SharedFindings shared;
        std::vector<std::function<void()>> workers;
        for (int thread = 0; thread < threads; ++thread) {
            workers.push_back([&, thread] {
                IVUnknown* object = thread % 3 == 0 ? static_cast<IVUnknown*>(facet.Get())
                                    : thread % 3 == 1 ? static_cast<IVUnknown*>(codec)
                                                      : static_cast<IVUnknown*>(input.Get());
                // The facet is measured against the codec's count, as the two are expected to
                // share one; the input description has its own.
                const std::uint32_t floor = thread % 3 == 2 ? inputCount : codecCount;
                for (int pair = 0; pair < pairs; ++pair) {
                    const std::uint32_t raised = object->AddRef();
                    const std::uint32_t dropped = object->Release();
                    // Other threads raise and lower the same count, so only lower bounds hold.
                    // With 3 references held throughout, AddRef must return at least 4 and Release
                    // at least 3.
                    if (raised <= floor || dropped < floor) {
                        shared.Add("AddRef returned " + std::to_string(raised) + " and Release " + std::to_string(dropped) +
                                   " with " + std::to_string(floor) + " references held throughout");
                        return;
                    }
                }
            });
        }
        RunWithWatchdog(reporter, "threads.refcount-contention", kWatchdogSeconds, std::move(workers));
        f.Merge(shared.Take(), "a thread");
        // With all the threads joined the count must be exactly the old one; an update lost in the
        // contention would show here.
        f.Equal("the codec's count afterwards", CountOf(codec), codecCount);
        f.Equal("the input description's count afterwards", CountOf(input.Get()), inputCount);
    });

    reporter.Run("threads.sessions", [&](Findings& f) {
        Rig rig(settings);
        if (!rig.Require(f)) return;
        if (!f.Code("SetTargetFormat(30)", rig.SetTargetFormat(30), kVResultOK)) return;
        const int sessions = settings.Scaled(4, 150);
        std::vector<VPtr<IVCodecInfo2>> codecs;
        for (int thread = 0; thread < threads; ++thread) {
            VResult result = kVResultOK;
            codecs.push_back(CreateCodec(rig.Iterator(), &result));
            if (!f.True(static_cast<bool>(codecs.back()), "CreateCodec failed: " + HexCode(result))) return;
        }
        // The new codecs follow the host's format only once it is set again.
        f.Code("SetTargetFormat(30) for the new codecs", rig.SetTargetFormat(30), kVResultOK);
        SharedFindings shared;
        std::vector<std::function<void()>> workers;
        for (int thread = 0; thread < threads; ++thread) {
            workers.push_back([&, thread] {
                for (int session = 0; session < sessions; ++session) {
                    // Spreads the threads over different formats. Rate and size move on with each
                    // index, while the channel count changes every third: indexes 0 to 2 are mono,
                    // 3 to 5 stereo.
                    const auto index = static_cast<std::size_t>(thread * 7 + session);
                    const AudioFormat format{AllRates()[index % AllRates().size()], AllSizes()[index % AllSizes().size()],
                                             static_cast<std::uint32_t>(1 + (index / 3) % 2)};
                    const std::uint32_t frame = format.FrameBytes();
                    Findings local;
                    // Each thread has its own codec and its own file, so the sessions meet only in
                    // what the codecs share. The buffers are whole frames, 1317 in all.
                    RunCheckedSession(*codecs[static_cast<std::size_t>(thread)],
                                      settings.Path("thread-" + std::to_string(thread) + ".wav"), format,
                                      {frame * 300, frame * 17, frame * 1000}, static_cast<std::uint32_t>(index), local);
                    shared.Merge(local, "thread " + std::to_string(thread + 1) + " session " + std::to_string(session + 1));
                }
            });
        }
        RunWithWatchdog(reporter, "threads.sessions", kWatchdogSeconds, std::move(workers));
        // A lock that a worker left held shows here, at the codecs' teardown.
        RunWithWatchdog(reporter, "threads.sessions", kWatchdogSeconds, {[&codecs] { codecs.clear(); }});
        f.Merge(shared.Take(), "the sessions");
    });

    reporter.Run("threads.format-changes-during-sessions", [&](Findings& f) {
        Rig rig(settings);
        if (!rig.Require(f)) return;
        const int rounds = settings.Scaled(4, 100);
        std::vector<VPtr<IVCodecInfo2>> codecs;
        // Gives 4 session threads at the lower strictness and 6 at the highest; the format changer
        // and the query thread come on top.
        const int sessionThreads = std::max(4, threads - 2);
        for (int thread = 0; thread < sessionThreads; ++thread) {
            VResult result = kVResultOK;
            codecs.push_back(CreateCodec(rig.Iterator(), &result));
            if (!f.True(static_cast<bool>(codecs.back()), "CreateCodec failed: " + HexCode(result))) return;
        }
        // Starts at the full number, not at 0, so that the two loops that run until it reaches 0
        // cannot stop before the sessions have begun.
        std::atomic<int> running{sessionThreads};
        SharedFindings shared;
        std::vector<std::function<void()>> workers;
        // 16-bit stereo at 48000 Hz is what every format's fallbacks keep, so those
        // sessions must open whatever the target format is when they start. 24-bit
        // mono at 44100 Hz opens only under the formats without rules, and a session
        // that opened keeps its format while the changes rewrite the settings.
        const auto sessionFormat = [](int thread) {
            return thread % 2 == 0 ? AudioFormat{48000, 16, 2} : AudioFormat{44100, 24, 1};
        };
        for (int thread = 0; thread < sessionThreads; ++thread) {
            workers.push_back([&, thread] {
                IVCodecInfo2& codec = *codecs[static_cast<std::size_t>(thread)];
                const AudioFormat format = sessionFormat(thread);
                const std::string path = settings.Path("changing-" + std::to_string(thread) + ".wav");
                for (int round = 0; round < rounds; ++round) {
                    Findings local;
                    const std::string what = "thread " + std::to_string(thread + 1) + " round " + std::to_string(round + 1);
                    if (format.bits == 16) {
                        RunCheckedSession(codec, path, format, {4000, 1200, 40000, 4},
                                          static_cast<std::uint32_t>(thread * 100 + round), local);
                    } else if (DeclareInput(codec, format, local) && local.Code("SetOutputPath", SetPath(codec, path), kVResultOK)) {
                        // Both outcomes are right, depending on the target format at this moment.
                        // An accepted session must yield a complete file, and a refused one no
                        // file.
                        const VResult started = codec.StartEncoding();
                        if (started == kVResultOK) {
                            const std::string data = EncodeBuffers(codec, format.bits, {3000, 30000, 3}, static_cast<std::uint32_t>(round), local);
                            local.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
                            const std::string problem = CheckWaveFile(path, format, data);
                            if (!problem.empty()) local.Add(problem);
                        } else if (started == kVResultFormatNotAllowed) {
                            local.True(!FileExists(path), "a refused start created a file");
                        } else {
                            // Any code that gets here differs from kVResultOK, so this comparison
                            // serves to record the failure.
                            local.Code("StartEncoding with " + Describe(format), started, kVResultOK);
                        }
                        // Removed after each round, so that the file test of a later refused start
                        // does not find an earlier round's file.
                        unlink(path.c_str());
                    }
                    shared.Merge(local, what);
                }
                running.fetch_sub(1);
            });
        }
        workers.push_back([&] {
            // Local to this thread, since the engine may not be shared without a lock. The seed
            // fixes the order of the formats, but not where they fall within the sessions.
            std::mt19937 random(settings.seed);
            const std::vector<std::uint32_t> formats = ListedFormats();
            while (running.load() > 0) {
                const std::uint32_t format = Pick(random, formats);
                const std::uint32_t mode = Pick(random, std::vector<std::uint32_t>{0, 0, 2, 7});
                ChangeRecorder sink;
                const VResult result = rig.Host().hostContext->SetTargetFormat(format, mode, &sink);
                if (result != kVResultOK) {
                    shared.Add("SetTargetFormat(" + std::to_string(format) + ", mode " + std::to_string(mode) +
                               ") returned " + HexCode(result));
                }
            }
        });
        workers.push_back([&] {
            while (running.load() > 0) {
                for (std::size_t index = 0; index < codecs.size(); ++index) {
                    const VPtr<IVCodecInfo2>& codec = codecs[index];
                    Findings local;
                    // Only the 16-bit sessions have settings that can be predicted here; those of
                    // the 24-bit codecs may be rewritten by a change at any moment.
                    if (sessionFormat(static_cast<int>(index)).bits == 16) {
                        ExpectSettings(local, "a query during the changes", *codec, 48000, 16, 2);
                    }
                    const VPtr<CVPropertyVault> vault = VaultOf(*codec);
                    // The most that each property may offer. The target format can shorten a list
                    // between two reads, so the loop tests only that nothing outside these values
                    // appears, not that all are present.
                    const struct {
                        std::uint32_t id;
                        std::vector<std::uint32_t> all;
                    } settingsLists[] = {{12, {1, 2}}, {13, AllSizes()}, {14, AllRates()}};
                    for (const auto& list : settingsLists) {
                        const SettingView view = ReadSetting(vault.Get(), list.id);
                        for (const std::uint32_t id : view.ids) {
                            if (std::find(list.all.begin(), list.all.end(), id) == list.all.end()) {
                                local.Add("property " + std::to_string(list.id) + " offered " + std::to_string(id));
                            }
                        }
                    }
                    shared.Merge(local, "the query thread");
                }
            }
        });
        RunWithWatchdog(reporter, "threads.format-changes-during-sessions", kWatchdogSeconds, std::move(workers));
        // The codecs are destroyed under a watchdog too, once every worker has been joined, so a
        // teardown that blocks is reported and does not hang the run.
        RunWithWatchdog(reporter, "threads.format-changes-during-sessions", kWatchdogSeconds, {[&codecs] { codecs.clear(); }});
        f.Merge(shared.Take(), "under format changes");
    });
}

}  // namespace PcmHost::Validate
