// The driver of a codec sequence: each call chosen from the fuzzer's bytes, made on
// the codecs, iterator and facades of one reference host, and its answer compared with
// the model (Model.h).
#include "codec_sequence/Sequence.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec_sequence/HostObjects.h"
#include "codec_sequence/Model.h"
#include "corvel/VCustomData.h"
#include "orxfoundation/StringUtils.h"
#include "orxproperties/Properties.h"

namespace Corvel::CodecSequence {

namespace {

// Holds one reference host together with the pointers taken from it, and keeps the model's record
// of each codec in a slot beside the codec itself. The provider's bytes choose a step; the step
// makes its calls, compares the answers at once and updates the slot, so that later steps can
// build on what earlier ones left. The order of use is constructor, Run, Finish. The globals
// `directory` and `pattern` must be set before the first step, because Path and EncodeSamples
// dereference them.
class Sequence {
public:
    Sequence(FuzzedDataProvider& data, const Runtime::ReferenceHostOptions& options)
        : data(data), host(options) {
        // The base counts are taken before Enter makes the first iterator, so they hold the host's
        // own references and nothing of the sequence's. A service that the options leave out keeps
        // a base of 0, and Finish skips it by the same null test.
        baseManager = CountOf(host.servicesManager.Get());
        baseContext = CountOf(host.hostContext.Get());
        baseSink = CountOf(host.logSink.Get());
        if (host.errorService) baseErrors = CountOf(host.errorService.Get());
        if (host.stringService) baseStrings = host.stringService->ReferenceCount();
        // A second sink beside the host's own lets LogSink move a codec from one live sink to
        // another. CheckTexts reads the texts of both at the end.
        secondSink = MakeObject<Runtime::EncodeLogSink>();
        Enter();
    }

    // The remaining bytes are tested between steps, not inside them. A step that runs out halfway
    // still completes, because an empty provider returns the lowest value of each range: Chance is
    // then true, Pick takes its first entry and Selector gives 0.
    void Run() {
        for (std::size_t call = 0; call < kMaxCalls && data.remaining_bytes() > 0; ++call) Step();
    }

    // Drops every reference the sequence holds, then checks that the host's objects are
    // back where they started.
    void Finish() {
        // The texts are read first, while the second sink is still held; it is dropped a few lines
        // below.
        CheckTexts(host, secondSink.Get());
        // Pointers in these lists can keep a codec alive after its slot has let go. All of them
        // have to be gone before the registrations and counts are tested, or a reference held by
        // the sequence itself would look like one that the codec forgot.
        kept.clear();
        vaults.clear();
        facets.clear();
        inputs.clear();
        facades.clear();
        for (CodecSlot& slot : slots) slot.codec.Reset();
        iterator.Reset();
        secondSink.Reset();
        // No handle to a codec is left at this point, so a callback still registered would belong
        // to an object that should no longer exist.
        FUZZ_CHECK(host.hostContext->Registrations().empty(), "a callback outlived its codec");
        // Equality catches errors in both directions: a count above the base means that a
        // reference was not given back, one below it that a reference was released once too often.
        FUZZ_CHECK(CountOf(host.servicesManager.Get()) == baseManager, "services manager held");
        FUZZ_CHECK(CountOf(host.hostContext.Get()) == baseContext, "host context held");
        FUZZ_CHECK(CountOf(host.logSink.Get()) == baseSink, "log sink held");
        if (host.errorService) {
            FUZZ_CHECK(CountOf(host.errorService.Get()) == baseErrors, "error service held");
        }
        if (host.stringService) {
            FUZZ_CHECK(host.stringService->ReferenceCount() == baseStrings, "string service held");
        }
    }

private:
    // --- Choices from the input ----------------------------------------------------

    template <class T>
    T Pick(std::initializer_list<T> values) {
        // The list must not be empty, since size() - 1 would wrap round to a huge upper bound. An
        // entry written twice is drawn twice as often: Path names ".wav" in two of its six places,
        // so a third of the paths carry it.
        return *(values.begin() + data.ConsumeIntegralInRange<std::size_t>(0, values.size() - 1));
    }
    // True for byte values below the argument, so Chance(64) holds for 0 to 63, a quarter of all
    // bytes. A larger argument makes the choice more common.
    bool Chance(std::uint8_t outOf256) { return data.ConsumeIntegral<std::uint8_t>() < outOf256; }

    // Most calls get the one valid selector, 0. Setting the lowest bit keeps the other branch from
    // ever giving 0 again: a drawn 0 becomes 1 and 0x10 becomes 0x11. Callers can therefore take a
    // nonzero value as one that must be refused.
    std::uint32_t Selector() { return Chance(220) ? 0 : data.ConsumeIntegral<std::uint32_t>() | 1; }

    // Mostly a known identifier, so that lookups often succeed, and now and then a near miss that
    // differs in a single byte.
    _VGUID Id() {
        _VGUID id =
            *kKnownIds[data.ConsumeIntegralInRange<std::size_t>(0, std::size(kKnownIds) - 1)];
        if (Chance(40)) {
            // A known identifier with one byte changed, or one field.
            const std::size_t at = data.ConsumeIntegralInRange<std::size_t>(0, sizeof id - 1);
            // The mask runs from 1 to 255, because a mask of 0 would leave the byte as it was. The
            // caller still judges the result by its value with InTable and does not assume that a
            // changed identifier is unknown.
            reinterpret_cast<std::uint8_t*>(&id)[at] ^=
                data.ConsumeIntegralInRange<std::uint8_t>(1, 255);
        }
        return id;
    }

    UTF16String U16(const std::string& text) {
        UTF16String out;
        StringUtils::UTF8ToUTF16(text, &out);
        return out;
    }

    // A path inside the private directory, or one that cannot be opened there.
    UTF16String Path() {
        // With four names, a to d, separate codecs often land on the same file. That brings about
        // the sharing and overwriting cases that MarkSharing and StartEncoding deal with.
        const std::string name =
            std::string(1, static_cast<char>('a' + data.ConsumeIntegralInRange(0, 3)));
        const std::string extension =
            Pick<const char*>({"", ".wav", ".mp3", ".WAV", ".wa", ".wav"});
        switch (data.ConsumeIntegralInRange(0, 9)) {
        // A path into a directory that does not exist is still accepted by the setters, which are
        // expected to answer kVResultOK for any text when paths are allowed. Whether the file can
        // be opened first matters in StartEncoding.
        case 0: return U16(directory->Path() + "/missing/" + name + extension);
        case 1: {
            UTF16String malformed = U16(directory->Path() + "/");
            malformed.push_back(0xD800);  // a lone surrogate: no file name
            return malformed + U16(extension);
        }
        default: return U16(directory->Path() + "/" + name + extension);
        }
    }

    // --- Handles -------------------------------------------------------------------

    CodecSlot* LiveSlot() {
        // A released codec leaves its slot behind with a null reference, so the live ones are
        // collected first and the choice is made among them. With slots 0 and 2 live, the draw is
        // between 0 and 1 and gives slot 0 or slot 2.
        std::vector<std::size_t> live;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].codec) live.push_back(i);
        }
        if (live.empty()) return nullptr;
        // The pointer leads into `slots` and is good until CreateCodec appends to that vector,
        // which may move its elements.
        return &slots[live[data.ConsumeIntegralInRange<std::size_t>(0, live.size() - 1)]];
    }
    // The pointer must come from `slots`. Entries are never erased, so an index stays right for
    // the whole sequence, which is why a FacadeHandle stores an index and not a pointer.
    std::size_t IndexOf(const CodecSlot* slot) const {
        return static_cast<std::size_t>(slot - slots.data());
    }

    // Gives null for an empty list without consuming any input. The pointer is good until the list
    // changes.
    template <class T>
    T* Choose(std::vector<T>& handles) {
        if (handles.empty()) return nullptr;
        return &handles[data.ConsumeIntegralInRange<std::size_t>(0, handles.size() - 1)];
    }
    // Erasing the entry releases the reference it held, which may be the last one on that object.
    template <class T>
    void DropOne(std::vector<T>& handles) {
        if (handles.empty()) return;
        handles.erase(handles.begin() +
                      static_cast<std::ptrdiff_t>(
                          data.ConsumeIntegralInRange<std::size_t>(0, handles.size() - 1)));
    }

    // --- Steps -----------------------------------------------------------------------

    void Step() {
        // Thirty numbers share the steps out by weight. Encoding samples has three of them, and
        // setting a path, setting input, starting, ending and a whole session have two each,
        // because those calls move a session forward; the other steps have one.
        switch (data.ConsumeIntegralInRange(0, 29)) {
        case 0: Enter(); break;
        case 1: IteratorQueries(); break;
        case 2: CreateCodec(); break;
        case 3:
            // The iterator goes in only a quarter of these draws. Without it no codec can be
            // created and IteratorQueries does nothing until Enter fetches another, while codecs
            // already made carry on.
            if (Chance(64)) iterator.Reset();
            break;
        case 4:
        case 5: SetOutputPath(); break;
        case 6: SetOverride(); break;
        case 7: GetPaths(); break;
        case 8:
        case 9: SetInput(); break;
        case 10: SetTargetFormat(); break;
        case 11:
        case 12: StartEncoding(); break;
        case 13:
        case 14:
        case 15: EncodeSamples(); break;
        case 16:
        case 17: EndEncoding(); break;
        case 18: CodecProperty(); break;
        case 19: OutputFormat(); break;
        case 20: LogSink(); break;
        case 21: QueryInterface(); break;
        case 22: Release(); break;
        case 23: IdentityQueries(); break;
        case 24: Settings(); break;
        case 25: SettingChange(); break;
        case 26: CustomData(); break;
        case 27:
        case 28: WholeSession(); break;
        case 29: WhiteBox(); break;
        }
    }

    // Replaces the iterator with a new one from the library's entry point. Codecs made through the
    // old iterator stay in their slots, so they have to work without it.
    void Enter() {
        if (Chance(16)) {
            FUZZ_CHECK(VGetCodecIterator(nullptr, host.servicesManager.Get(),
                                         host.hostContext.Get()) == kVResultNullPointer);
        }
        VPtr<IVCodecIterator> fresh;
        const VResult result =
            VGetCodecIterator(fresh.Put(), host.servicesManager.Get(), host.hostContext.Get());
        FUZZ_CHECK(result == kVResultOK && fresh, Hex(result));
        // The count is tested before `iterator` takes a second reference, so 1 is exactly what the
        // entry point handed out.
        FUZZ_CHECK(CountOf(fresh.Get()) == 1);
        iterator = fresh;
    }

    void IteratorQueries() {
        if (!iterator) return;
        // Starting at 7 makes an answer that was never written show up, since the count expected
        // below is 1.
        std::uint32_t count = 7;
        FUZZ_CHECK(iterator->GetCodecTypeCount(nullptr) == kVResultNullPointer);
        FUZZ_CHECK(iterator->GetCodecTypeCount(&count) == kVResultOK && count == 1);
        FUZZ_CHECK(iterator->GetCodecCount(nullptr) == kVResultNullPointer);
        FUZZ_CHECK(iterator->GetCodecCount(&count) == kVResultOK && count == 1);
        FUZZ_CHECK(iterator->Reserved1(nullptr) == kVResultOK);
        FUZZ_CHECK(iterator->Reserved2(&count) == kVResultOK);
        const std::uint32_t index = Selector();
        std::uint32_t length = 99;
        // A refused index must leave the length alone, hence the 99 that is looked for afterwards.
        if (index != 0) {
            FUZZ_CHECK(iterator->GetCodecTypeName(index, nullptr, &length) == kVResultOutOfRange);
            FUZZ_CHECK(length == 99);
            return;
        }
        FUZZ_CHECK(iterator->GetCodecTypeName(0, nullptr, nullptr) == kVResultNullPointer);
        // The length counts the terminator: "Audio" has 5 letters, so 6 are reported and the
        // buffer below gets room for exactly 6.
        FUZZ_CHECK(iterator->GetCodecTypeName(0, nullptr, &length) == kVResultOK && length == 6);
        FuzzSupport::GuardedBuffer<UTF16Char> name(length, kGuardUnit);
        FUZZ_CHECK(iterator->GetCodecTypeName(0, name.Data(), &length) == kVResultOK);
        FUZZ_CHECK(name.GuardIntact(), "type name written past its 6 characters");
        FUZZ_CHECK(Testing::U8(name.Data()) == "Audio");
    }

    // Makes a codec through the iterator and gives it a slot. The null out pointer is expected to
    // be noticed before the index, so that answer is the same for a good and a bad index.
    void CreateCodec() {
        if (!iterator) return;
        const std::uint32_t index = Selector();
        if (Chance(16)) {
            FUZZ_CHECK(iterator->CreateCodec(index, nullptr) == kVResultNullPointer);
            return;
        }
        // Any nonzero address would serve as a marker. Starting from null would hide a refused
        // call that writes null to its out pointer.
        IVCodecInfo* raw = reinterpret_cast<IVCodecInfo*>(&slots);  // must stay untouched
        IVCodecInfo* const untouched = raw;
        const VResult result = iterator->CreateCodec(index, &raw);
        if (index != 0) {
            FUZZ_CHECK(result == kVResultOutOfRange && raw == untouched, Hex(result));
            return;
        }
        if (result != kVResultOK) {
            // Only a host without a needed service makes creation fail.
            FUZZ_CHECK(raw == untouched, "a failed creation wrote its out pointer");
            FUZZ_CHECK(!host.stringService, "creation failed with " + Hex(result));
            return;
        }
        // Adopt takes over the reference that came with the call and adds none, so the count of 1
        // tested next is the codec as it was handed out.
        auto codec = VPtr<IVCodecInfo2>::Adopt(static_cast<IVCodecInfo2*>(raw));
        FUZZ_CHECK(CountOf(codec.Get()) == 1, "a new codec's count");
        // Slots of released codecs count too, so a sequence keeps at most kMaxCodecs codecs over
        // its whole run. A codec beyond that is released when `codec` goes out of scope, which
        // exercises creation followed at once by destruction.
        if (slots.size() >= kMaxCodecs) return;  // released again
        CodecSlot slot;
        // The object pointer has to be taken first, because the move in the next line leaves
        // `codec` empty.
        slot.object = &Testing::CodecOf(codec.Get());
        slot.codec = std::move(codec);
        slots.push_back(std::move(slot));
    }

    // Any live codec, or a new one if there is none. The result can still be null: there may be no
    // iterator, the drawn index may be a refused one, the host may lack a service, or all slots
    // may be used up. Callers then skip their step.
    CodecSlot* SlotOrNew() {
        CodecSlot* slot = LiveSlot();
        if (!slot && slots.size() < kMaxCodecs) {
            CreateCodec();
            // The slot is looked up again because the append in CreateCodec may have moved the
            // vector's storage.
            slot = LiveSlot();
        }
        return slot;
    }

    void SetOutputPath() {
        CodecSlot* slot = SlotOrNew();
        if (!slot) return;
        // Read from the codec at each call and not remembered by the model, since WhiteBox can
        // change the flags between steps.
        const bool allowed = (CodecTestAccess::Flags(*slot->object) & kCodecFlagOutputPath) != 0;
        if (Chance(24)) {
            const VResult result = slot->codec->SetOutputPath(nullptr);
            // Here the missing permission outranks the null pointer: a codec without the flag
            // answers kVResultNotSupported even for null. SetOverride expects the opposite order.
            FUZZ_CHECK(result == (allowed ? kVResultNullPointer : kVResultNotSupported),
                       Hex(result));
            return;
        }
        const UTF16String path = Path();
        const VResult result = slot->codec->SetOutputPath(path.c_str());
        if (!allowed) {
            FUZZ_CHECK(result == kVResultNotSupported, Hex(result));
            return;
        }
        FUZZ_CHECK(result == kVResultOK, Hex(result));
        // The model stores the path with its extension settled, because that is the text
        // GetOutputPath must give back. It changes only after a success, so a refused call leaves
        // the earlier path in force.
        slot->outputPath = Formed(path);
    }

    void SetOverride() {
        CodecSlot* slot = SlotOrNew();
        if (!slot) return;
        // Through a facade of this codec, a new one, or the codec's own operation.
        IVMPEGAdvancedAudioCodec* facade = nullptr;
        // The facade must stem from this very codec, as an override set through another one's
        // facade would land in the wrong slot of the model. If several match, the last one is
        // used.
        for (FacadeHandle& handle : facades) {
            if (handle.slot == IndexOf(slot)) facade = handle.facade.Get();
        }
        // When the list of facades is full, this is the only reference to the new facade, and it
        // has to last until the override has been set.
        VPtr<IVMPEGAdvancedAudioCodec> made;  // lives to the end of the call
        if (!facade || Chance(48)) {
            FUZZ_CHECK(slot->codec->QueryInterface(iidOf<IVMPEGAdvancedAudioCodec>(),
                                                   made.PutVoid()) == kVResultOK);
            FUZZ_CHECK(CountOf(made.Get()) == 1, "a new facade's count");
            facade = made.Get();
            if (facades.size() < kMaxHandles) facades.push_back({made, IndexOf(slot)});
        }
        const bool allowed = (CodecTestAccess::Flags(*slot->object) & kCodecFlagOutputPath) != 0;
        const bool direct = Chance(64);
        const bool none = Chance(24);
        // The path is drawn even when null is going to be passed, so the input bytes are consumed
        // the same way in both cases.
        const UTF16String path = Path();
        const UTF16Char* given = none ? nullptr : path.c_str();
        const VResult result = direct ? slot->object->SetOutputPathOverride(given)
                                      : facade->SetOutputPathOverride(given);
        // Null is judged before permission on this route, whether the call goes through the facade
        // or straight to the codec.
        if (none) {
            FUZZ_CHECK(result == kVResultNullPointer, Hex(result));
        } else if (!allowed) {
            FUZZ_CHECK(result == kVResultNotSupported, Hex(result));
        } else {
            FUZZ_CHECK(result == kVResultOK, Hex(result));
            // Unlike the plain output path, an override is kept exactly as given, with no
            // extension added: "b.mp3" must read back as "b.mp3".
            slot->overridePath = path;
        }
    }

    // Both getters through the two-pass protocol: the length with the terminator, then
    // exactly that many characters.
    void GetPaths() {
        CodecSlot* slot = LiveSlot();
        if (!slot) return;
        const bool viaOverride = Chance(128);
        FacadeHandle* handle = Choose(facades);
        // One call shape for three routes: the plain getter, the override getter of a facade, and
        // the codec's own override getter. The facade drawn above is used only if it belongs to
        // the chosen codec, as its answer would otherwise describe another codec's path.
        const auto get = [&](UTF16Char* buffer, std::uint32_t* length) {
            if (!viaOverride) return slot->codec->GetOutputPath(buffer, length);
            if (handle && handle->slot == IndexOf(slot))
                return handle->facade->GetOutputPathOverride(buffer, length);
            return slot->object->GetOutputPathOverride(buffer, length);
        };
        // With neither a buffer nor a length the getters answer kVResultFailed, not the
        // kVResultNullPointer that most other getters give.
        FUZZ_CHECK(get(nullptr, nullptr) == kVResultFailed);
        std::uint32_t length = 12345;
        FUZZ_CHECK(get(nullptr, &length) == kVResultOK);
        // The condition groups as (viaOverride || overridePath). An override, once set, is also
        // what the plain getter returns; the plain path shows only while there is no override. The
        // override getter never falls back to the plain path.
        const std::optional<UTF16String>& expected =
            viaOverride || slot->overridePath ? slot->overridePath : slot->outputPath;
        if (!expected) {
            // No path at all is reported as 0, which differs from an empty text, whose terminator
            // would make it 1. StartEncoding relies on the same rule when it reads the path.
            FUZZ_CHECK(length == 0, "length without a path: " + std::to_string(length));
            return;
        }
        FUZZ_CHECK(length == expected->size() + 1, "path length " + std::to_string(length));
        FuzzSupport::GuardedBuffer<UTF16Char> buffer(length, kGuardUnit);
        FUZZ_CHECK(get(buffer.Data(), &length) == kVResultOK);
        FUZZ_CHECK(buffer.GuardIntact(), "path written past its length");
        FUZZ_CHECK(UTF16String(buffer.Data()) == *expected, "the path read back differs");
    }

    // Fetches the codec's input description and changes it one to four times, so that starts meet
    // many kinds of incoming audio.
    void SetInput() {
        CodecSlot* slot = SlotOrNew();
        if (!slot) return;
        const std::uint32_t first = Selector(), second = Selector();
        IVInputProperties* raw = reinterpret_cast<IVInputProperties*>(&slots);
        IVInputProperties* const untouched = raw;
        // The missing out pointer is expected to be reported whatever the selectors are, so this
        // test stands before the one for their range.
        if (Chance(12)) {
            FUZZ_CHECK(slot->codec->GetInputProperties(first, second, nullptr) ==
                       kVResultNullPointer);
            return;
        }
        const VResult result = slot->codec->GetInputProperties(first, second, &raw);
        if (first != 0 || second != 0) {
            FUZZ_CHECK(result == kVResultOutOfRange && raw == untouched, Hex(result));
            return;
        }
        FUZZ_CHECK(result == kVResultOK && raw, Hex(result));
        auto input = VPtr<IVInputProperties>::Adopt(raw);

        const int settings = data.ConsumeIntegralInRange(1, 4);
        for (int i = 0; i < settings; ++i) ChangeInput(*input);
        // A description kept here can outlive its codec's slot reference, and QueryInterface may
        // ask it for interfaces much later.
        if (Chance(40) && inputs.size() < kMaxHandles) inputs.push_back(input);
    }

    // One setter of the input description, with a value from the input, and what it
    // must answer and store.
    void ChangeInput(IVInputProperties& description) {
        IVInputProperties* const input = &description;
        switch (data.ConsumeIntegralInRange(0, 9)) {
        case 0:
        case 1: {
            // The setter takes every rate in the range, 0 included, and must hand it back
            // unchanged. Whether a format can use the rate is decided when encoding starts.
            const std::int32_t rate = Chance(200)
                                          ? Pick<std::int32_t>({0, 8000, 11025, 22050, 32000, 44100,
                                                                48000, 96000, 192000, 768000})
                                          : data.ConsumeIntegralInRange<std::int32_t>(0, 768000);
            FUZZ_CHECK(input->SetSamplesPerSecond(rate) == kVResultOK);
            std::int32_t back = -1;
            FUZZ_CHECK(input->GetSamplesPerSecond(&back) == kVResultOK && back == rate);
            break;
        }
        case 2:
        case 3: {
            // Sizes are stored without judgement as well, even 0 or odd ones such as 13; a start
            // is where they are refused.
            const std::int32_t bits = Chance(180)
                                          ? Pick<std::int32_t>({8, 16, 20, 24, 32, 16})
                                          : data.ConsumeIntegralInRange<std::int32_t>(0, 64);
            FUZZ_CHECK(input->SetBitsPerSample(bits) == kVResultOK);
            std::int32_t back = -1;
            FUZZ_CHECK(input->GetBitsPerSample(&back) == kVResultOK && back == bits);
            break;
        }
        case 4:
        case 5: {
            const std::int32_t type =
                Chance(220) ? Pick<std::int32_t>({kChannelTypeStereo, kChannelTypeMono})
                            : data.ConsumeIntegral<std::int32_t>();
            // The present type is read first because a refused value must leave it in place. After
            // a bad value the getter has to return `before`, not the rejected number.
            std::int32_t before = -1;
            FUZZ_CHECK(input->GetChannelType(&before) == kVResultOK);
            const VResult set = input->SetChannelType(type);
            const bool valid = type == kChannelTypeStereo || type == kChannelTypeMono;
            FUZZ_CHECK(set == (valid ? kVResultOK : kVResultBadValue), Hex(set));
            std::int32_t back = -1;
            FUZZ_CHECK(input->GetChannelType(&back) == kVResultOK &&
                       back == (valid ? type : before));
            break;
        }
        case 6: {
            // Of the drawn counts 0 to 3, only 1 and 2 are taken.
            const std::uint32_t count = data.ConsumeIntegralInRange<std::uint32_t>(0, 3);
            const VResult set = input->SetChannelCount(count);
            FUZZ_CHECK(set == (count == 1 || count == 2 ? kVResultOK : kVResultBadValue), Hex(set));
            break;
        }
        case 7: {
            // The same number goes to both setters, which accept different sets: 2 is a valid
            // input type but a refused encoding type, 1 suits both, and -1, 0 and 3 suit neither.
            const std::int32_t value = data.ConsumeIntegralInRange<std::int32_t>(-1, 3);
            FUZZ_CHECK(input->SetEncodingType(value) ==
                       (value == 1 ? kVResultOK : kVResultBadValue));
            FUZZ_CHECK(input->SetInputType(value) ==
                       (value == 1 || value == 2 ? kVResultOK : kVResultBadValue));
            break;
        }
        case 8: {
            VAudioExtraInfo info{{data.ConsumeIntegral<std::uint64_t>(), 0, 7}};
            FUZZ_CHECK(input->SetExtraInfo(&info) == kVResultOK);
            // The second record starts zeroed, so the comparison of all its bytes shows that the
            // getter filled it in and did not merely report success.
            VAudioExtraInfo back{};
            FUZZ_CHECK(input->GetExtraInfo(&back) == kVResultOK);
            FUZZ_CHECK(std::memcmp(&info, &back, sizeof info) == 0, "extra info changed");
            FUZZ_CHECK(input->SetExtraWord(data.ConsumeIntegral<std::uint32_t>()) == kVResultOK);
            break;
        }
        case 9: {
            // Getters without a place to write, and the unsupported slots.
            FUZZ_CHECK(input->GetSamplesPerSecond(nullptr) == kVResultNullPointer);
            FUZZ_CHECK(input->GetBitsPerSample(nullptr) == kVResultNullPointer);
            FUZZ_CHECK(input->GetChannelType(nullptr) == kVResultNullPointer);
            FUZZ_CHECK(input->GetChannelCount(nullptr) == kVResultNullPointer);
            FUZZ_CHECK(input->GetExtraInfo(nullptr) == kVResultNullPointer);
            FUZZ_CHECK(input->GetReservedValue(nullptr) == kVResultNullPointer);
            FUZZ_CHECK(input->Reserved5(nullptr) == kVResultNotSupported);
            FUZZ_CHECK(input->Reserved16(nullptr) == kVResultNotSupported);
            break;
        }
        }
    }

    // Changes the target format, usually as a host would: the proposal goes to all registered
    // codecs at once, and so the settings of every live codec are compared before and after. The
    // direct route reaches a single codec and checks nothing itself; its effect is met by later
    // steps.
    void SetTargetFormat() {
        if (Chance(40)) {
            // Straight into the codec, for numbers the host's property cannot show.
            if (CodecSlot* slot = LiveSlot()) {
                CodecTestAccess::SetTargetFormat(
                    *slot->object, Chance(128) ? data.ConsumeIntegralInRange<std::uint32_t>(0, 40)
                                               : data.ConsumeIntegral<std::uint32_t>());
            }
            return;
        }
        const std::uint32_t format = Chance(230)
                                         ? Pick<std::uint32_t>({0, 1, 2, 3, 4, 8, 9, 26, 27, 30})
                                         : data.ConsumeIntegral<std::uint32_t>();
        const std::uint32_t mode = Chance(230) ? data.ConsumeIntegralInRange<std::uint32_t>(0, 2)
                                               : data.ConsumeIntegral<std::uint32_t>();
        // Each entry pairs a slot with its settings from before the call. The slot pointers remain
        // good because nothing in this method adds a slot.
        std::vector<std::pair<CodecSlot*, SettingValues>> before;
        for (CodecSlot& slot : slots) {
            if (slot.codec) before.emplace_back(&slot, ValuesOf(*slot.object));
        }
        ChangeSink sink;
        const bool withSink = Chance(200);
        const VResult result =
            host.hostContext->SetTargetFormat(format, mode, withSink ? &sink : nullptr);
        const auto& listed = Runtime::HostContext::TargetFormats();
        const bool known = std::any_of(listed.begin(), listed.end(),
                                       [&](const auto& e) { return e.number == format; });
        // Two cases end here: a format that the host does not list, which must give
        // kVResultBadValue, and a listed one whose change was refused. In both, no codec may have
        // moved any of its settings.
        if (!known || result != kVResultOK) {
            if (!known)
                FUZZ_CHECK(result == kVResultBadValue,
                           "an unlisted format was proposed: " + Hex(result));
            for (auto& [slot, values] : before)
                FUZZ_CHECK(ValuesOf(*slot->object) == values, "a refused change moved settings");
            return;
        }
        const OptionLists lists = UpdateListsFor(format);
        for (auto& [slot, values] : before) {
            const SettingValues now = ValuesOf(*slot->object);
            if (mode != kPropertyChangeApply) {
                // Ignore, preview and the modes beyond write no setting.
                FUZZ_CHECK(now == values, "mode " + std::to_string(mode) + " moved " +
                                              values.Text() + " to " + now.Text());
                continue;
            }
            // Each value stays where the new list offers it; channels and rate fall back
            // to their defaults, the sample size keeps its value.
            const SettingValues expected{
                format, Offers(lists.rates, values.rate) ? values.rate : 48000u, values.size,
                Offers(lists.channels, values.channels) ? values.channels : 2u};
            FUZZ_CHECK(now == expected, "after a change to format " + std::to_string(format) +
                                            ": " + now.Text() + ", expected " + expected.Text() +
                                            " (from " + values.Text() + ")");
            CheckSelections(*slot, lists, now);
        }
        if (mode == kPropertyChangePreview && withSink) {
            // Each codec registered for the format previews three changes, so two codecs give six.
            // The host's registrations are counted, not the slots, because a codec whose slot let
            // go of it may still be held by another pointer.
            std::uint32_t codecs = 0;
            for (const auto& registration : host.hostContext->Registrations()) {
                if (registration.propertyId == kTargetFormatPropertyId) ++codecs;
            }
            FUZZ_CHECK(sink.changes == 3 * codecs, std::to_string(sink.changes) +
                                                       " changes previewed for " +
                                                       std::to_string(codecs) + " codecs");
        }
    }

    // The codec's own setting properties offer the lists of its format, each with the
    // codec's value selected (the sample size: 16 where its value is not offered).
    void CheckSelections(CodecSlot& slot, const OptionLists& lists, const SettingValues& now) {
        VPtr<CVPropertyVault> vault;
        FUZZ_CHECK(slot.codec->GetPropertyVault(vault.Put()) == kVResultOK && vault);
        // The identifiers are those of the codec's own properties: 12 for channels, 13 for sample
        // size, 14 for rate. Only the size can differ from what its property shows: a codec at 20
        // bits under a list without 20 keeps the 20, while the property selects 16.
        const struct {
            std::uint32_t id;
            const std::vector<std::uint32_t>& list;
            std::uint32_t selected;
        } settings[] = {
            {12, lists.channels, now.channels},
            {13, lists.sizes, Offers(lists.sizes, now.size) ? now.size : 16u},
            {14, lists.rates, now.rate},
        };
        for (const auto& setting : settings) {
            VPtr<CVProperty> property;
            std::uint32_t position = 0;
            FUZZ_CHECK(vault->FindProperty(setting.id, property.Put(), &position) == kVResultOK &&
                           property,
                       "no property " + std::to_string(setting.id));
            VPtr<IVEnumProperty> choices;
            FUZZ_CHECK(property->QueryInterface(iidOf<IVEnumProperty>(), choices.PutVoid()) ==
                       kVResultOK);
            std::uint32_t count = 0;
            choices->GetEntryCount(&count);
            FUZZ_CHECK(count == setting.list.size(), "property " + std::to_string(setting.id) +
                                                         " offers " + std::to_string(count) +
                                                         " entries");
            std::uint32_t selected = 0;
            const VResult found = choices->GetCurSelId(&selected);
            // A list without entries has nothing to select, so the getter must fail there; the
            // number it may have left in `selected` is not looked at.
            if (setting.list.empty()) {
                FUZZ_CHECK(found != kVResultOK, "a selection in an empty list");
            } else {
                FUZZ_CHECK(found == kVResultOK && selected == setting.selected,
                           "property " + std::to_string(setting.id) + " selects " +
                               std::to_string(selected) + ", expected " +
                               std::to_string(setting.selected));
            }
        }
    }

    // The file of a session that another session on the same path is writing too can
    // hold anything; both are left unchecked.
    void MarkSharing(const std::shared_ptr<Session>& session) {
        for (const std::shared_ptr<Session>& other : everOpened) {
            if (other != session && other->path == session->path && !other->shared) {
                // `everOpened` holds one reference to each session and a slot holds another, so a
                // count of 1 means that no slot has the session any more.
                if (other.use_count() > 1) {  // still open in some slot
                    other->shared = true;
                    session->shared = true;
                }
            }
        }
    }

    // Starts a session and compares the answer, the settings left behind and the open state with
    // the model. The path is read back through the codec's getter, which already prefers an
    // override, so the model judges the very path that the codec will use.
    VResult StartEncoding(CodecSlot& slot) {
        std::uint32_t length = 0;
        slot.codec->GetOutputPath(nullptr, &length);
        // The reported length includes the terminator, so the string is one unit too long until
        // pop_back takes it off. A length of 0 gives an empty path, and both the second call and
        // the pop are skipped.
        UTF16String path(length, 0);
        if (length) slot.codec->GetOutputPath(path.data(), &length);
        if (!path.empty()) path.pop_back();

        // The expectation is worked out before the call, because a start can change the codec's
        // settings, and before the open session is moved out of the slot, so that ExpectStart sees
        // the state the codec is in.
        const Expectation expected = ExpectStart(slot, path);
        std::shared_ptr<Session> earlier = std::move(slot.session);
        const VResult result = slot.codec->StartEncoding();
        FUZZ_CHECK(result == expected.result, "StartEncoding gave " + Hex(result) + ", the rules " +
                                                  Hex(expected.result) + " (" + expected.why + ")");
        // The settings are compared after refused starts too, since the model also says what a
        // refusal leaves behind.
        FUZZ_CHECK(CodecTestAccess::SampleRate(*slot.object) == expected.rate &&
                       CodecTestAccess::SampleSize(*slot.object) == expected.size &&
                       CodecTestAccess::ChannelCount(*slot.object) == expected.channels,
                   "settings after StartEncoding " + Hex(result) + ": " +
                       std::to_string(CodecTestAccess::SampleRate(*slot.object)) + " Hz " +
                       std::to_string(CodecTestAccess::SampleSize(*slot.object)) + " bits " +
                       std::to_string(CodecTestAccess::ChannelCount(*slot.object)) +
                       " ch, expected " + std::to_string(expected.rate) + " " +
                       std::to_string(expected.size) + " " + std::to_string(expected.channels));
        const bool open = CodecTestAccess::SessionOpen(*slot.object);
        // A refused or failed start leaves an open session as it was, still taking
        // buffers; a start that succeeds finishes it first.
        FUZZ_CHECK(
            open == (result == kVResultOK || earlier != nullptr),
            "StartEncoding " + Hex(result) + " with the session " + (open ? "open" : "closed"));
        if (result != kVResultOK) {
            // The model puts the old session back, so that later buffers are still appended to its
            // expected samples and its file is checked when it ends.
            slot.session = std::move(earlier);
            ++reach.refusedStarts;
            return result;
        }
        if (earlier) {
            // A start on the same path has already overwritten the earlier file, so there is
            // nothing left to compare. With another path the earlier file must be complete by now,
            // because the new start had to finish it.
            if (earlier->path != Native(path)) {
                CheckFile(*earlier, "the file of a session that a new start finished");
            }
            // The mark must be set before MarkSharing runs below. The local `earlier` still holds
            // the old session and keeps its count above 1, so an unmarked one would pass for open,
            // and a restart on the same path would be taken for two codecs sharing a file.
            earlier->shared = true;  // checked, or overwritten by the new session
        }
        ++reach.started;

        // The format is copied into the session because the codec's settings may change while the
        // file is being written, and the header and samples must follow the values of the start.
        auto session = std::make_shared<Session>();
        session->path = Native(path);
        session->channels = CodecTestAccess::ChannelCount(*slot.object);
        session->rate = CodecTestAccess::SampleRate(*slot.object);
        session->bits = CodecTestAccess::SampleSize(*slot.object);
        // The session takes the incoming audio as it is.
        IVInputProperties* input = nullptr;
        FUZZ_CHECK(slot.codec->GetInputProperties(0, 0, &input) == kVResultOK);
        std::int32_t rate = 0, bits = 0, type = 0;
        input->GetSamplesPerSecond(&rate);
        input->GetBitsPerSample(&bits);
        input->GetChannelType(&type);
        input->Release();
        FUZZ_CHECK(
            session->rate == static_cast<std::uint32_t>(rate),
            "adopted rate " + std::to_string(session->rate) + ", incoming " + std::to_string(rate));
        FUZZ_CHECK(
            session->bits == static_cast<std::uint32_t>(bits),
            "adopted size " + std::to_string(session->bits) + ", incoming " + std::to_string(bits));
        // The description gives a channel type, the session a number: mono stands for 1 channel
        // and the other valid type, stereo, for 2.
        FUZZ_CHECK(session->channels == (type == kChannelTypeMono ? 1u : 2u),
                   "adopted channels " + std::to_string(session->channels));
        // The session must be in its slot before sharing is looked for; MarkSharing passes over
        // the session it was given and compares it with the others on the same path.
        everOpened.push_back(session);
        slot.session = session;
        MarkSharing(session);
        return result;
    }

    void StartEncoding() {
        if (CodecSlot* slot = SlotOrNew()) StartEncoding(*slot);
    }

    // Passes one buffer and records what the file must gain from it. With `valid` set the
    // selectors are 0 and nothing is null; otherwise each argument may be spoilt. The order of the
    // tests below is the order in which the codec must judge its arguments: the buffer array, the
    // selectors, then whether a session is open.
    void EncodeSamples(CodecSlot& slot, std::uint32_t count, bool valid) {
        const std::int32_t first = valid ? 0 : static_cast<std::int32_t>(Selector());
        const std::int32_t second = valid ? 0 : static_cast<std::int32_t>(Selector());
        // The offset and `count` each go up to kMaxBuffer, so `pattern` must hold at least twice
        // that, 128 KiB, for every window to lie inside it.
        const std::size_t offset = data.ConsumeIntegralInRange<std::size_t>(0, kMaxBuffer);
        const void* buffers[2] = {pattern->data() + offset, pattern->data()};
        // Three of the 256 values spoil an argument: 1 passes no array, 2 an array whose first
        // buffer is null, 3 no count. Any other value passes them all.
        const std::uint8_t shape = valid ? 0 : data.ConsumeIntegral<std::uint8_t>();
        const void* const* passedBuffers = shape == 1 ? nullptr : buffers;
        if (shape == 2) buffers[0] = nullptr;
        const std::uint32_t* passedCount = shape == 3 ? nullptr : &count;

        const VResult result = slot.codec->EncodeSamples(first, second, passedBuffers, passedCount);
        if (!passedBuffers) {
            FUZZ_CHECK(result == kVResultNullPointer, Hex(result));
            return;
        }
        if (first != 0 || second != 0) {
            FUZZ_CHECK(result == kVResultOutOfRange, Hex(result));
            return;
        }
        // Samples handed over while nothing is open are accepted and dropped, so the model records
        // nothing.
        if (!slot.session) {
            FUZZ_CHECK(result == kVResultOK, "without a session: " + Hex(result));
            return;
        }
        Session& session = *slot.session;
        if (shape == 2 || shape == 3) {
            // A null sample buffer or count: refused or not, nothing known was written.
            if (result == kVResultOK) session.dataKnown = false;
            return;
        }
        if (result != kVResultOK) {
            session.dataKnown = false;  // a failed write may have stored part of it
            return;
        }
        // The session writes in the element size it started with, whatever the settings
        // became since.
        const std::uint32_t element = ContainerBytes(session.bits);
        // This has to precede the division below: a size of 0 bits would need 0 bytes, and such a
        // session must never have accepted a write.
        FUZZ_CHECK(element != 0,
                   "a write with a sample size of " + std::to_string(session.bits) + " succeeded");
        // Only whole elements are written. At 20 bits an element takes 3 bytes, so a buffer of 10
        // bytes adds 9 and the last byte is left out.
        const std::size_t whole = std::size_t{count / element} * element;
        // Beyond the limit the samples are given up for good: once `dataKnown` is false, a later
        // small buffer is not appended either, as it would follow a gap.
        if (session.data.size() + whole > kMaxKeptData) {
            session.dataKnown = false;
        } else if (session.dataKnown) {
            session.data.append(reinterpret_cast<const char*>(pattern->data() + offset), whole);
        }
    }

    // Small sizes are the most common, since they most often end in the middle of an element.
    // Three draws in eight give 1 to 64 bytes and two give up to 4096; the rest are an empty
    // buffer, a multiple of 4096 up to 16384, or anything up to kMaxBuffer.
    std::uint32_t BufferSize() {
        switch (data.ConsumeIntegralInRange(0, 7)) {
        case 0: return 0;
        case 1:
        case 2:
        case 3: return data.ConsumeIntegralInRange<std::uint32_t>(1, 64);
        case 4:
        case 5: return data.ConsumeIntegralInRange<std::uint32_t>(1, 4096);
        case 6: return 4096 * data.ConsumeIntegralInRange<std::uint32_t>(1, 4);
        default: return data.ConsumeIntegralInRange<std::uint32_t>(0, kMaxBuffer);
        }
    }

    void EncodeSamples() {
        CodecSlot* slot = LiveSlot();
        if (!slot) return;
        const bool valid = Chance(200);
        EncodeSamples(*slot, BufferSize(), valid);
    }

    // Ends the session and checks its file. The codec must be closed afterwards whatever it
    // answered, so the model drops its session in any case, but the file is compared only when the
    // call reported success. Ending with nothing open must succeed as well.
    void EndEncoding(CodecSlot& slot) {
        const VResult result = slot.codec->EndEncoding();
        FUZZ_CHECK(!CodecTestAccess::SessionOpen(*slot.object), "a session outlived EndEncoding");
        std::shared_ptr<Session> session = std::move(slot.session);
        if (!session) {
            FUZZ_CHECK(result == kVResultOK, "EndEncoding without a session: " + Hex(result));
            return;
        }
        if (result == kVResultOK) CheckFile(*session, "after EndEncoding");
        session->shared = true;  // the file is done with; a later session may reuse the path
    }

    void EndEncoding() {
        if (CodecSlot* slot = LiveSlot()) EndEncoding(*slot);
    }

    // A session the host runs as it should, so that complete files are common.
    void WholeSession() {
        CodecSlot* slot = SlotOrNew();
        if (!slot) return;
        // A codec that already has a path keeps it, so whole sessions also run on the names from
        // Path. Otherwise each slot gets a file of its own: slot 1 writes "s1.wav", which none of
        // the names a to d can meet.
        if (!slot->outputPath && !slot->overridePath) {
            const UTF16String path =
                U16(directory->Path() + "/s" + std::to_string(IndexOf(slot)) + ".wav");
            // The setter may refuse because WhiteBox took the flag away, so its answer decides
            // whether the model records the path. The text already ends in ".wav" and needs no
            // Formed.
            if (slot->codec->SetOutputPath(path.c_str()) == kVResultOK) slot->outputPath = path;
        }
        // In the remaining cases the description stays as earlier steps left it, so a whole
        // session can also begin with unusual audio and be refused.
        if (Chance(160)) {
            // Audio that the start's format will most likely take.
            IVInputProperties* input = nullptr;
            if (slot->codec->GetInputProperties(0, 0, &input) == kVResultOK && input) {
                input->SetSamplesPerSecond(Pick<std::int32_t>({48000, 44100, 32000, 96000, 8000}));
                input->SetBitsPerSample(Pick<std::int32_t>({16, 16, 24, 8, 20, 32}));
                input->SetChannelType(Pick<std::int32_t>({kChannelTypeStereo, kChannelTypeMono}));
                input->Release();
            }
        }
        if (StartEncoding(*slot) != kVResultOK) return;
        const int buffers = data.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < buffers; ++i)
            EncodeSamples(*slot, data.ConsumeIntegralInRange<std::uint32_t>(0, 2048), true);
        // About one session in ten is left open on purpose. Later steps then meet a codec in the
        // middle of a file: another start, a change of settings, or its release.
        if (Chance(230)) EndEncoding(*slot);
    }

    // Asks for a property by key and checks the limits of the answer, not its content: which
    // places are written, how many bytes, and what stays untouched.
    void CodecProperty() {
        CodecSlot* slot = LiveSlot();
        if (!slot) return;
        const std::uint32_t key =
            Chance(220)
                ? Pick<std::uint32_t>({1, 2, 4, 8, 16, 32, 64, 0x4000, 0x8000, 0x10000, 0x20000,
                                       0x40000, 0x80000, 0x100000, 0x200000, 0x1000000, 3, 0})
                : data.ConsumeIntegral<std::uint32_t>();
        FuzzSupport::GuardedBuffer<std::uint8_t> value(8, kGuardByte);
        std::uint32_t size = 0xDEAD;
        std::uint32_t extra = 0xDEAD;
        const bool withValue = Chance(200), withSize = Chance(240), withExtra = Chance(128);
        const VResult result = slot->codec->GetCodecProperty(
            key, &size, withValue ? value.Data() : nullptr, withSize ? &size : nullptr, &extra,
            withExtra ? &extra : nullptr);
        if (!withSize) {
            FUZZ_CHECK(result == kVResultNullPointer, Hex(result));
            return;
        }
        // The extra word must be cleared even when the key turns out to be unknown, so this test
        // comes before the early return below.
        if (withExtra) FUZZ_CHECK(extra == 0, "extra word " + Hex(extra));
        FUZZ_CHECK(value.GuardIntact(), "an answer longer than 8 bytes for key " + Hex(key));
        if (result == kVResultUnknownKey) {
            FUZZ_CHECK(size == 0xDEAD, "size written for an unknown key");
            return;
        }
        FUZZ_CHECK(result == kVResultOK, Hex(result));
        FUZZ_CHECK(size == 1 || size == 4 || size == 8, "size " + std::to_string(size));
        // The bytes between the answer's size and the end of the buffer must still hold the guard
        // value. For an answer of 4 bytes these are bytes 4 to 7; without a value buffer there is
        // nothing to look at.
        for (std::size_t i = size; withValue && i < 8; ++i) {
            FUZZ_CHECK(value[i] == kGuardByte,
                       "written past the answer's size for key " + Hex(key));
        }
    }

    void OutputFormat() {
        CodecSlot* slot = LiveSlot();
        if (!slot) return;
        VPtr<IVCodecOutputProperties> facet;
        FUZZ_CHECK(slot->codec->QueryInterface(iidOf<IVCodecOutputProperties>(), facet.PutVoid()) ==
                   kVResultOK);
        // The output properties have a pointer of their own, apart from the codec's main one. Code
        // that casts between the two instead of asking through QueryInterface would call through
        // the wrong table.
        FUZZ_CHECK(static_cast<void*>(facet.Get()) != static_cast<void*>(slot->codec.Get()),
                   "the facet is the main interface pointer");
        FUZZ_CHECK(facet->GetOutputFormat(nullptr) == kVResultNullPointer);
        FUZZ_CHECK(facet->Reserved4(nullptr) == kVResultFacetNotSupported);
        // A record of 80 bytes whose size field says 56 to 72.
        alignas(8) std::uint8_t record[80];
        std::memset(record, kGuardByte, sizeof record);
        const std::uint32_t size = data.ConsumeIntegralInRange<std::uint32_t>(56, 72);
        std::memcpy(record, &size, 4);
        std::uint8_t before[80];
        std::memcpy(before, record, sizeof record);
        FUZZ_CHECK(facet->GetOutputFormat(reinterpret_cast<VOutputFormatRecord*>(record)) ==
                   kVResultOK);
        // A claimed size below 64 is answered with success but must leave all 80 bytes alone. From
        // 64 on, the fields are filled in, and the size field itself still has to stay as given.
        if (size < 64) {
            FUZZ_CHECK(std::memcmp(record, before, sizeof record) == 0,
                       "a short record was written");
        } else {
            // Only the documented fields: 8 to 27 and the byte at 56.
            for (std::size_t i = 0; i < sizeof record; ++i) {
                if ((i >= 8 && i < 28) || i == 56) continue;
                FUZZ_CHECK(record[i] == before[i], "record byte " + std::to_string(i) + " written");
            }
        }
        if (Chance(64) && facets.size() < kMaxHandles) facets.push_back(facet);
    }

    void LogSink() {
        CodecSlot* slot = LiveSlot();
        if (!slot) return;
        // Null is a valid choice and takes the sink away. The host's sink is named twice so that
        // codecs log to it more often than to the second one.
        IVEncodeLog* sink =
            Pick<IVEncodeLog*>({nullptr, host.logSink.Get(), secondSink.Get(), host.logSink.Get()});
        FUZZ_CHECK(slot->codec->SetLogSink(sink) == kVResultOK);
        FUZZ_CHECK(slot->codec->GetLogSink(nullptr) == kVResultNullPointer);
        // `back` receives a reference of its own and gives it up at the end of the step. A sink
        // that a codec fails to release appears in the counts compared by Finish.
        VPtr<IVEncodeLog> back;
        FUZZ_CHECK(slot->codec->GetLogSink(back.Put()) == kVResultOK && back.Get() == sink,
                   "GetLogSink");
    }

    // Asks one of the held objects for an identifier; whatever comes back is kept for a
    // while or released at once.
    void QueryInterface() {
        const _VGUID id = Id();
        IVUnknown* object = nullptr;
        std::initializer_list<const _VGUID*> table;
        // These lists have to be static. An initializer_list does not own its elements, so
        // assigning one to `table` copies just a pointer and a length, and the arrays behind it
        // must outlive the switch.
        static const std::initializer_list<const _VGUID*> kIterator = {&iidOf<IVCodecIterator>(),
                                                                       &iidOf<IVUnknown>()};
        static const std::initializer_list<const _VGUID*> kCodec = {
            &iidOf<IVCodecInfo>(), &iidOf<IVCodecInfo2>(), &iidOf<IVMPEGAdvancedAudioCodec>(),
            &iidOf<IVCodecOutputProperties>(), &iidOf<IVUnknown>()};
        static const std::initializer_list<const _VGUID*> kInput = {&iidOf<IVInputProperties>(),
                                                                    &iidOf<IVUnknown>()};
        static const std::initializer_list<const _VGUID*> kFacade = {
            &iidOf<IVMPEGAdvancedAudioCodec>(), &iidOf<IVUnknown>()};
        CodecSlot* slot = nullptr;
        switch (data.ConsumeIntegralInRange(0, 4)) {
        case 0:
            object = iterator.Get();
            table = kIterator;
            break;
        case 1:
            // `slot` is set in this case alone. The checks further down use it to tell that the
            // codec's main pointer was asked, not one of its other objects.
            if ((slot = LiveSlot())) object = slot->codec.Get();
            table = kCodec;
            break;
        case 2:
            if (auto* f = Choose(facets)) object = f->Get();
            // The output properties answer to the same identifiers as the codec, whereas input
            // descriptions and facades know only their own interface and IVUnknown.
            table = kCodec;
            break;
        case 3:
            if (auto* i = Choose(inputs)) object = i->Get();
            table = kInput;
            break;
        case 4:
            if (auto* f = Choose(facades)) object = f->facade.Get();
            table = kFacade;
            break;
        }
        if (!object) return;
        // A refused lookup has to store null here. Starting from a nonzero address shows whether
        // that happened.
        void* out = &table;  // must be overwritten either way
        const VResult result = object->QueryInterface(id, &out);
        if (!InTable(id, table)) {
            FUZZ_CHECK(result == kVResultNoInterface && out == nullptr,
                       "unknown identifier: " + Hex(result));
            ++reach.refusedLookups;
            return;
        }
        FUZZ_CHECK(result == kVResultOK && out != nullptr, Hex(result));
        // Every interface here derives from IVUnknown alone, at offset 0.
        auto answer = VPtr<IVUnknown>::Adopt(static_cast<IVUnknown*>(out));
        if (SameId(id, iidOf<IVUnknown>()) && slot) {
            // One identity for both interface pointers: the main one.
            FUZZ_CHECK(out == static_cast<void*>(static_cast<IVUnknown*>(
                                  static_cast<IVCodecInfo2*>(slot->object))),
                       "IVUnknown is not the main pointer");
        }
        if (SameId(id, iidOf<IVMPEGAdvancedAudioCodec>()) && slot && facades.size() < kMaxHandles) {
            // Detach passes the reference on to the new handle without changing the count. The
            // facade is filed with its codec's index, so SetOverride and GetPaths can use it
            // later.
            facades.push_back({VPtr<IVMPEGAdvancedAudioCodec>::Adopt(
                                   static_cast<IVMPEGAdvancedAudioCodec*>(answer.Detach())),
                               IndexOf(slot)});
            return;
        }
        // If it is not kept, the reference is released when `answer` goes out of scope.
        if (Chance(100) && kept.size() < kMaxHandles) kept.push_back(answer);
    }

    void Release() {
        switch (data.ConsumeIntegralInRange(0, 5)) {
        case 0:
            // Only the slot's reference goes. The slot and its session stay: the indices stored
            // with facades remain right, and since another pointer may still hold the codec,
            // MarkSharing goes on treating the session as open.
            if (CodecSlot* slot = LiveSlot()) slot->codec.Reset();
            break;
        case 1: DropOne(facades); break;
        case 2: DropOne(facets); break;
        case 3: DropOne(inputs); break;
        case 4: DropOne(kept); break;
        case 5: vaults.clear(); break;
        }
    }

    void IdentityQueries() {
        CodecSlot* slot = LiveSlot();
        if (!slot) return;
        IVCodecInfo2& codec = *slot->codec;
        std::uint32_t value = 0;
        FUZZ_CHECK(codec.GetFormatCount(nullptr) == kVResultNullPointer);
        FUZZ_CHECK(codec.GetFormatCount(&value) == kVResultOK && value == 1);
        FUZZ_CHECK(codec.GetFourCC(nullptr) == kVResultNullPointer);
        FUZZ_CHECK(codec.GetFourCC(&value) == kVResultOK && value == 0x50434D41);
        const std::uint32_t first = Selector(), second = Selector();
        // A refused selector must leave this 77 in place, while a valid pair of zeros replaces it
        // with 1.
        value = 77;
        const VResult inputCount = codec.GetInputCount(first, second, &value);
        FUZZ_CHECK(inputCount == (first || second ? kVResultOutOfRange : kVResultOK),
                   Hex(inputCount));
        FUZZ_CHECK(value == (first || second ? 77u : 1u));
        FUZZ_CHECK(codec.GetInputCount(0, 0, nullptr) == kVResultNullPointer);

        // Names through the two-pass protocol, each with the room the protocol asks for.
        const std::uint32_t index = Selector();
        std::uint32_t length = 55;
        const VResult format = codec.GetFormatName(index, nullptr, &length);
        if (index != 0) {
            FUZZ_CHECK(format == kVResultOutOfRange && length == 55, Hex(format));
        } else {
            FUZZ_CHECK(format == kVResultOK && length == 4);
            FuzzSupport::GuardedBuffer<UTF16Char> name(length, kGuardUnit);
            FUZZ_CHECK(codec.GetFormatName(0, name.Data(), &length) == kVResultOK &&
                       name.GuardIntact());
            FUZZ_CHECK(Testing::U8(name.Data()) == "PCM");
        }
        FUZZ_CHECK(codec.GetFormatName(0, nullptr, nullptr) == kVResultNullPointer);
        FUZZ_CHECK(codec.GetCodecName(nullptr, nullptr) == kVResultNullPointer);
        // This length leaves the terminator out, unlike that of the format name: "PCM Audio" is
        // reported as 9, while "PCM" was reported as 4. The buffer therefore gets one unit more
        // than the length.
        FUZZ_CHECK(codec.GetCodecName(nullptr, &length) == kVResultOK && length == 9);
        {
            FuzzSupport::GuardedBuffer<UTF16Char> name(length + 1, kGuardUnit);
            FUZZ_CHECK(codec.GetCodecName(name.Data(), &length) == kVResultOK &&
                       name.GuardIntact());
            FUZZ_CHECK(Testing::U8(name.Data()) == "PCM Audio");
        }
        FUZZ_CHECK(codec.GetLocalizedCodecName(nullptr, nullptr) == kVResultNullPointer);
        FUZZ_CHECK(codec.GetLocalizedCodecName(nullptr, &length) == kVResultOK && length == 0);
        {
            // The length comes only with the copy; the name is short, 64 is ample.
            FuzzSupport::GuardedBuffer<UTF16Char> name(64, kGuardUnit);
            FUZZ_CHECK(codec.GetLocalizedCodecName(name.Data(), &length) == kVResultOK);
            FUZZ_CHECK(length < 64 && name[length] == 0 && name.GuardIntact(), "localised name");
        }

        // WhiteBox can set or clear this flag, so the expected answer follows the codec's present
        // flags.
        const bool feature = (CodecTestAccess::Flags(*slot->object) & kCodecFlagFeature) != 0;
        FUZZ_CHECK(codec.CheckFeature() == (feature ? kVResultOK : kVResultNotSupported));
        FUZZ_CHECK(codec.Reserved6(nullptr) == kVResultOK);
        FUZZ_CHECK(codec.Reserved17(nullptr) == kVResultNotSupported);
        FUZZ_CHECK(codec.Reserved21(&value) == kVResultNotSupported);
        FUZZ_CHECK(codec.Reserved24(nullptr) == kVResultFailed);
        FUZZ_CHECK(codec.Reserved25(nullptr) == kVResultFailed);
        bool flag = false;
        FUZZ_CHECK(slot->object->GetAdvancedFlag(nullptr) == kVResultFailed);
        FUZZ_CHECK(slot->object->GetAdvancedFlag(&flag) == kVResultOK && flag);
        FUZZ_CHECK(slot->object->UnsupportedAdvanced1(nullptr) == kVResultNotSupported);
        // The facade may stem from any codec, even one that its slot has already released, and
        // must answer all the same. The flag is set back to false first, so that the true of the
        // call above cannot stand in for an answer.
        if (FacadeHandle* handle = Choose(facades)) {
            flag = false;
            FUZZ_CHECK(handle->facade->GetAdvancedFlag(&flag) == kVResultOK && flag);
            FUZZ_CHECK(handle->facade->Reserved7(nullptr) == kVResultNotSupported);
            FUZZ_CHECK(handle->facade->Reserved8(&flag) == kVResultNotSupported);
        }
    }

    // Vaults and settings sources handed to the codec: its own, another codec's, a
    // fresh empty one, or none.
    void Settings() {
        CodecSlot* slot = LiveSlot();
        if (!slot) return;
        FUZZ_CHECK(slot->codec->GetPropertyVault(nullptr) == kVResultNullPointer);
        VPtr<CVPropertyVault> own;
        FUZZ_CHECK(slot->codec->GetPropertyVault(own.Put()) == kVResultOK && own, "no vault");
        // Vaults are kept across steps so that one codec can be given another's, including that of
        // a codec released in the meantime.
        if (vaults.size() < kMaxHandles) vaults.push_back(own);
        VPtr<CVPropertyVault> source;
        switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0: source = own; break;
        // The choice cannot be null: the vault was added just above unless the list was already
        // full, so it holds at least one entry.
        case 1: source = *Choose(vaults); break;
        case 2: source = MakeObject<CVPropertyVault>(host.servicesManager.Get()); break;
        case 3: break;
        }
        if (Chance(128)) {
            const VResult result = slot->codec->ApplySettings(source.Get());
            if (!source) FUZZ_CHECK(result == kVResultNullPointer, Hex(result));
            return;
        }
        if (Chance(32)) {
            FUZZ_CHECK(slot->codec->ApplySettingsSource(nullptr) == kVResultFailed);
            return;
        }
        // The source is told which result to give, independently of whether it has a vault to
        // offer. Success without a vault and failure with one therefore both occur.
        const VResult answer = Pick<VResult>({kVResultNotFound, kVResultOK, kVResultFailed});
        auto settingsSource = MakeObject<SettingsSource>(source.Get(), answer);
        const VResult result = slot->codec->ApplySettingsSource(settingsSource.Get());
        for (const SettingsSource::Call& call : settingsSource->Calls()) {
            FUZZ_CHECK(call.outGiven, "the codec passed no place for the vault");
            FUZZ_CHECK(call.outStartedNull, "the vault pointer does not start null");
            FUZZ_CHECK(call.selector == 0, "selector " + Hex(call.selector));
        }
        // With no vault to apply, the source's own result must come back to the caller unchanged,
        // a success included.
        if (!source) FUZZ_CHECK(result == answer, "no vault came back, result " + Hex(result));
    }

    // A host-side change of one of the codec's settings, proposed to its callbacks.
    void SettingChange() {
        CodecSlot* slot = LiveSlot();
        if (!slot) return;
        VPtr<CVPropertyVault> vault;
        if (slot->codec->GetPropertyVault(vault.Put()) != kVResultOK || !vault) return;
        const std::uint32_t id = Chance(220) ? Pick<std::uint32_t>({12, 13, 14, 406, 12})
                                             : data.ConsumeIntegral<std::uint32_t>();
        VPtr<CVProperty> property;
        std::uint32_t position = 0;
        if (vault->FindProperty(id, property.Put(), &position) != kVResultOK || !property) return;
        CVProperty* raw = nullptr;
        // The proposal is made on a clone, because the vault's property has to keep the old
        // selection: it is passed as the previous state, and the two are compared below.
        if (property->Clone(&raw) != kVResultOK || !raw) return;
        auto proposed = VPtr<CVProperty>::Adopt(raw);
        VPtr<IVEnumProperty> choices;
        if (proposed->QueryInterface(iidOf<IVEnumProperty>(), choices.PutVoid()) == kVResultOK) {
            std::uint32_t count = 0;
            choices->GetEntryCount(&count);
            std::uint32_t entry = data.ConsumeIntegral<std::uint32_t>();
            if (count > 0 && Chance(220)) {
                std::uint32_t length = 0;
                // Turns the random number into the identifier of an entry that exists: with 3
                // entries, 7 picks position 1, and the call then puts that entry's identifier into
                // `entry`. When this is skipped, the raw number is proposed and may name no entry
                // at all.
                choices->GetEntryAt(entry % count, &entry, nullptr, &length);
            }
            // The answer is not needed, since what the clone really selects is read back
            // afterwards as `wanted`.
            choices->SetCurSelById(entry);
        }
        const std::uint32_t mode = Chance(230) ? data.ConsumeIntegralInRange<std::uint32_t>(0, 2)
                                               : data.ConsumeIntegral<std::uint32_t>();
        std::vector<std::pair<CodecSlot*, SettingValues>> before;
        for (CodecSlot& other : slots) {
            if (other.codec) before.emplace_back(&other, ValuesOf(*other.object));
        }
        // Gives no value for a property that is not a list or has nothing selected. Such a
        // proposal has nothing to store, so no setting is expected to change.
        const auto selection = [](CVProperty& state) -> std::optional<std::uint32_t> {
            VPtr<IVEnumProperty> list;
            std::uint32_t value = 0;
            if (state.QueryInterface(iidOf<IVEnumProperty>(), list.PutVoid()) != kVResultOK)
                return std::nullopt;
            if (list->GetCurSelId(&value) != kVResultOK) return std::nullopt;
            return value;
        };
        const std::optional<std::uint32_t> was = selection(*property),
                                           wanted = selection(*proposed);
        const bool withPrevious = Chance(230);
        ChangeSink sink;
        const VResult result = host.hostContext->NotifyPropertyChange(
            withPrevious ? property.Get() : nullptr, proposed.Get(), Chance(200) ? &sink : nullptr,
            mode);
        // Without the previous state there is no old selection to compare with, and identifiers
        // other than 12, 13 and 14 do not stand for one of the modelled settings. Such calls are
        // made, but their effect is not judged.
        if (!withPrevious || (id != 12 && id != 13 && id != 14)) return;
        for (auto& [other, values] : before) {
            SettingValues expected = values;
            // Every codec registered for the setting takes the new selection; an
            // unchanged selection changes nothing.
            if (mode == kPropertyChangeApply && result == kVResultOK && was != wanted && wanted) {
                (id == 12 ? expected.channels : id == 13 ? expected.size : expected.rate) = *wanted;
            }
            if (mode == kPropertyChangeApply && result != kVResultOK)
                continue;  // written back as the call left it
            const SettingValues now = ValuesOf(*other->object);
            FUZZ_CHECK(now == expected, "setting " + std::to_string(id) + " mode " +
                                            std::to_string(mode) + " result " + Hex(result) + ": " +
                                            now.Text() + ", expected " + expected.Text());
        }
    }

    // Exercises the custom data record by itself, without a codec: setting texts, copying,
    // assigning to itself and reading back. All the records are destroyed at the end of the step,
    // so each copy has to be complete in its own right.
    void CustomData() {
        VCustomData record;
        const std::uint32_t letters = data.ConsumeIntegralInRange<std::uint32_t>(0, 8);
        UTF16String name(letters, static_cast<UTF16Char>('n'));
        record.SetName(Chance(200) ? name.c_str() : nullptr);
        if (Chance(128)) record.SetData(name.c_str());
        VCustomData copy;
        copy = record;
        const VCustomData& same = copy;
        copy = same;  // assignment to itself keeps the texts
        std::uint32_t length = 99;
        copy.GetName(nullptr, &length);
        // A record without a name reports 0, as an empty name does. The length leaves the
        // terminator out, so a name of 5 letters gives 5 and the buffer below has room for 6.
        const std::uint32_t expected = record.name ? letters : 0;
        FUZZ_CHECK(length == expected, "custom data name length " + std::to_string(length));
        FuzzSupport::GuardedBuffer<UTF16Char> buffer(length + 1, kGuardUnit);
        copy.GetName(buffer.Data(), nullptr);
        // The slot at index `length` has to hold the terminator and nothing may be written behind
        // it.
        FUZZ_CHECK(buffer.GuardIntact() && buffer[length] == 0, "custom data name copy");
        VCustomData constructed(copy);
        constructed.GetData(nullptr, &length);
    }

    // Flags the host cannot set: a codec as if not initialised, or with the feature bit.
    void WhiteBox() {
        if (CodecSlot* slot = LiveSlot()) {
            // The steps read the flags from the codec when they need them, so the model follows
            // this change without being told. With 0, for instance, the next SetOutputPath must be
            // refused with kVResultNotSupported.
            CodecTestAccess::SetFlags(
                *slot->object, Pick<std::uint32_t>({kCodecInitialFlags, 0x84000, 0xCC000, 0}));
        }
    }

    // A reference, so the caller's provider must outlive the sequence.
    FuzzedDataProvider& data;
    // Declared before the handles and therefore destroyed after them, so that no pointer below is
    // released into a host that is already gone.
    Runtime::ReferenceHost host;
    VPtr<IVCodecIterator> iterator;
    // Held by the sequence itself, so it lives on while no codec logs to it.
    VPtr<Runtime::EncodeLogSink> secondSink;
    // Grows to at most kMaxCodecs entries and never shrinks; the position of an entry identifies
    // its codec.
    std::vector<CodecSlot> slots;
    std::vector<FacadeHandle> facades;
    std::vector<VPtr<IVCodecOutputProperties>> facets;
    std::vector<VPtr<IVInputProperties>> inputs;
    // Answers of QueryInterface kept as plain IVUnknown pointers. One of them may be all that
    // keeps a codec alive.
    std::vector<VPtr<IVUnknown>> kept;
    std::vector<VPtr<CVPropertyVault>> vaults;
    // Every session that started successfully, finished ones included, so that MarkSharing can
    // look for others on the same path.
    std::vector<std::shared_ptr<Session>> everOpened;
    std::uint32_t baseManager = 0, baseContext = 0, baseSink = 0, baseErrors = 0, baseStrings = 0;
};

}  // namespace

// Each input gets a host of its own, so no codec or registration carries over to the next. Finish
// is called here and not by a destructor because it has to compare the reference counts while the
// host still exists.
void RunSequence(FuzzedDataProvider& data, const Runtime::ReferenceHostOptions& options) {
    Sequence sequence(data, options);
    sequence.Run();
    sequence.Finish();
}

}  // namespace Corvel::CodecSequence
