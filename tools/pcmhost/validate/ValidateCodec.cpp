// The codec area: the codec's identity and queries (names, four-character code,
// features, capability keys, inputs, vault, log sink, output format) with good and bad
// arguments, and every slot it does not implement.
#include <cstring>

#include "validate/Area.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::ToUTF8;

namespace {

// Checks the format query, where the codec counts one format and index 0 is the only valid one.
// The length it reports for the name includes the terminator, unlike the length CodecName expects.
void CodecFormat(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    // Every case here starts with its own rig and gives up when Require returns false, before the
    // codec is touched.
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    // The mark is taken before the first call under test, so that ReportsSince(mark) covers the
    // calls that follow it and not the setup.
    const std::size_t mark = rig.Mark();
    // 77 differs from the right answer, so a call that returns kVResultOK without writing its out
    // value still fails the comparison. The other 77s in this area work the same way.
    std::uint32_t count = 77;
    // The value is compared only when the return code was right, so a failed call gives one
    // finding and not a second about a stale value.
    if (f.Code("GetFormatCount", codec.GetFormatCount(&count), kVResultOK))
        f.Equal("GetFormatCount", count, 1u);
    f.Code("GetFormatCount(null)", codec.GetFormatCount(nullptr), kVResultNullPointer);
    std::uint32_t length = 77;
    if (f.Code("GetFormatName(0, null, &n)", codec.GetFormatName(0, nullptr, &length),
               kVResultOK)) {
        // Three letters of "PCM" plus the terminating zero make 4.
        f.Equal("the format name's length", length, 4u);
    }
    UTF16Char buffer[8];
    // With each element preset to kFill, the checks below can tell what the call wrote from what
    // it left alone.
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    if (f.Code("GetFormatName(0, buffer, &n)", codec.GetFormatName(0, buffer, &length),
               kVResultOK)) {
        f.Equal("the format name's length", length, 4u);
        // The text is converted only once a zero is known to stand at index 3, because the
        // conversion is given no length and needs an end to stop at.
        if (f.True(buffer[3] == 0, "the format name is not terminated at its fourth character")) {
            f.Equal("the format name", ToUTF8(buffer), "PCM");
        }
        // Index 4 is the first element after "PCM" and its terminator, so it must still hold the
        // fill.
        f.True(buffer[4] == kFill, "GetFormatName wrote past 4 characters");
    }
    // Index 1 is the first one past the single format. The refused call must leave both the length
    // and the buffer as they were, so both are reset first.
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    f.Code("GetFormatName(1, buffer, &n)", codec.GetFormatName(1, buffer, &length),
           kVResultOutOfRange);
    f.True(length == 77 && buffer[0] == kFill, "GetFormatName(1) wrote something");
    f.Code("GetFormatName(0, buffer, null)", codec.GetFormatName(0, buffer, nullptr),
           kVResultNullPointer);
    f.Code("Reserved6", codec.Reserved6(nullptr), kVResultOK);
    // The empty list means that even the refused calls above, with a null pointer or a bad index,
    // are expected to leave no report. The codec name queries differ: there a null length pointer
    // is reported.
    ExpectReports(f, "the format operations", rig.ReportsSince(mark), {});
}

// Checks the codec name with and without a buffer. Both calls must give 9, the characters of "PCM
// Audio" without the terminator, so a caller has to allocate one element more than the reported
// length.
void CodecName(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    std::uint32_t length = 77;
    if (f.Code("GetCodecName(null, &n)", codec.GetCodecName(nullptr, &length), kVResultOK)) {
        f.Equal("the codec name's length", length, 9u);
    }
    UTF16Char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    if (f.Code("GetCodecName(buffer, &n)", codec.GetCodecName(buffer, &length), kVResultOK)) {
        f.Equal("the codec name's length", length, 9u);
        // Nine characters fill indexes 0 to 8, so the terminator belongs at index 9 and index 10
        // is the first element that must keep its fill.
        if (f.True(buffer[9] == 0, "the codec name is not terminated at its tenth character")) {
            f.Equal("the codec name", ToUTF8(buffer), "PCM Audio");
        }
        f.True(buffer[10] == kFill, "GetCodecName wrote past 10 characters");
    }
    // Marking only here limits the report check to the null call. Reports made by the successful
    // queries above are not examined.
    const std::size_t mark = rig.Mark();
    f.Code("GetCodecName(buffer, null)", codec.GetCodecName(buffer, nullptr), kVResultNullPointer);
    ExpectReports(f, "GetCodecName(buffer, null)", rig.ReportsSince(mark),
                  {{kVResultNullPointer, kCodecSource, nullptr}});
}

// Same text and length as CodecName when a buffer is given, but a different answer without one:
// the length is then 0 and not 9, so the null query cannot be used to size a buffer.
void CodecLocalizedName(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    std::uint32_t length = 77;
    if (f.Code("GetLocalizedCodecName(null, &n)", codec.GetLocalizedCodecName(nullptr, &length),
               kVResultOK)) {
        f.Equal("the length without a buffer", length, 0u);
    }
    UTF16Char buffer[256];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    if (f.Code("GetLocalizedCodecName(buffer, &n)", codec.GetLocalizedCodecName(buffer, &length),
               kVResultOK)) {
        f.Equal("the localised name's length", length, 9u);
        if (f.True(buffer[9] == 0, "the localised name is not terminated after 9 characters")) {
            f.Equal("the localised name", ToUTF8(buffer), "PCM Audio");
        }
    }
    const std::size_t mark = rig.Mark();
    // Expected to be refused with kVResultNullPointer even though the buffer itself is valid, and
    // to leave exactly one report.
    f.Code("GetLocalizedCodecName(buffer, null)", codec.GetLocalizedCodecName(buffer, nullptr),
           kVResultNullPointer);
    ExpectReports(f, "GetLocalizedCodecName(buffer, null)", rig.ReportsSince(mark),
                  {{kVResultNullPointer, kCodecSource, nullptr}});
}

void CodecFourcc(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const std::size_t mark = rig.Mark();
    std::uint32_t fourCC = 0;
    if (f.Code("GetFourCC", codec.GetFourCC(&fourCC), kVResultOK)) {
        // Compared by hand so that the finding shows the code in hexadecimal, where the letters
        // can be read byte by byte: 50 is P, 43 is C, 4D is M and 41 is A, with the first letter
        // in the highest byte.
        if (fourCC != 0x50434D41u)
            f.Add("GetFourCC is " + HexCode(fourCC) + ", not 0x50434D41 (PCMA)");
    }
    f.Code("GetFourCC(null)", codec.GetFourCC(nullptr), kVResultNullPointer);
    // One check covers both calls, so the null pointer has to be refused without a report.
    ExpectReports(f, "GetFourCC", rig.ReportsSince(mark), {});
}

void CodecCheckFeature(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const std::size_t mark = rig.Mark();
    // The call takes no arguments. It must answer kVResultNotSupported and also report that same
    // code.
    f.Code("CheckFeature", rig.Codec().CheckFeature(), kVResultNotSupported);
    ExpectReports(f, "CheckFeature", rig.ReportsSince(mark),
                  {{kVResultNotSupported, kCodecSource, nullptr}});
}

// Checks the two input queries with the valid selector pair (0, 0), with pairs that are out of
// range and with null out pointers, then checks who owns the description handed out.
void CodecInputs(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    std::size_t mark = rig.Mark();
    std::uint32_t count = 77;
    if (f.Code("GetInputCount(0, 0, &n)", codec.GetInputCount(0, 0, &count), kVResultOK)) {
        f.Equal("GetInputCount", count, 1u);
    }
    ExpectReports(f, "GetInputCount(0, 0, &n)", rig.ReportsSince(mark), {});
    // Only one selector is nonzero in each pair, so each argument has to be range-checked in its
    // own right.
    const struct {
        std::uint32_t first;
        std::uint32_t second;
    } selectors[] = {{1, 0}, {0, 1}};
    for (const auto& s : selectors) {
        // The bracket is left open so that each label can end differently: "(1, 0" becomes
        // "GetInputCount(1, 0, &n)" for the call and "GetInputCount(1, 0)" for the follow-up
        // checks.
        const std::string args = "(" + std::to_string(s.first) + ", " + std::to_string(s.second);
        mark = rig.Mark();
        count = 77;
        f.Code("GetInputCount" + args + ", &n)", codec.GetInputCount(s.first, s.second, &count),
               kVResultOutOfRange);
        f.Equal("the count after GetInputCount" + args + ")", count, 77u);
        ExpectReports(f, "GetInputCount" + args + ")", rig.ReportsSince(mark),
                      {{kVResultOutOfRange, kCodecSource, nullptr}});
        mark = rig.Mark();
        // The marker is neither null nor a real object, which shows whether a refused call wrote
        // anything, even null. It sits in a raw pointer because there is no reference to release.
        IVInputProperties* input = static_cast<IVInputProperties*>(Untouched());
        f.Code("GetInputProperties" + args + ", &p)",
               codec.GetInputProperties(s.first, s.second, &input), kVResultOutOfRange);
        f.True(input == Untouched(), "GetInputProperties" + args + ") wrote its out pointer");
        ExpectReports(f, "GetInputProperties" + args + ")", rig.ReportsSince(mark),
                      {{kVResultOutOfRange, kCodecSource, nullptr}});
    }
    // Both null calls share one mark, so two reports are expected, one for each call.
    mark = rig.Mark();
    f.Code("GetInputCount(0, 0, null)", codec.GetInputCount(0, 0, nullptr), kVResultNullPointer);
    f.Code("GetInputProperties(0, 0, null)", codec.GetInputProperties(0, 0, nullptr),
           kVResultNullPointer);
    ExpectReports(f, "the null out pointers", rig.ReportsSince(mark),
                  {{kVResultNullPointer, kCodecSource, nullptr},
                   {kVResultNullPointer, kCodecSource, nullptr}});

    VPtr<IVInputProperties> first;
    VPtr<IVInputProperties> second;
    f.Code("GetInputProperties(0, 0, &p)", codec.GetInputProperties(0, 0, first.Put()), kVResultOK);
    // Stops here without an object, since the reference counts below are read from it.
    if (!f.True(static_cast<bool>(first), "GetInputProperties gave no object")) return;
    // Read while only the first pointer holds its reference, so that the second call's effect can
    // be measured against it.
    const std::uint32_t count1 = CountOf(first.Get());
    f.Code("a second GetInputProperties(0, 0, &p)", codec.GetInputProperties(0, 0, second.Put()),
           kVResultOK);
    f.True(first.Get() == second.Get(), "two GetInputProperties calls gave different objects");
    // The same object must come back with one reference added for the new holder. If the count was
    // 2 after the first call, it must be 3 now; an unchanged count would mean the second pointer
    // holds a reference it was never given.
    f.Equal("input description references after the second call", CountOf(first.Get()), count1 + 1);
}

// Follows the ownership check in CodecInputs: repeated calls return one shared vault, and each
// call adds a reference that the receiving pointer owns.
void CodecPropertyVault(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    VPtr<CVPropertyVault> first;
    VPtr<CVPropertyVault> second;
    f.Code("GetPropertyVault", codec.GetPropertyVault(first.Put()), kVResultOK);
    if (!f.True(static_cast<bool>(first), "GetPropertyVault gave no vault")) return;
    const std::uint32_t count1 = CountOf(first.Get());
    f.Code("a second GetPropertyVault", codec.GetPropertyVault(second.Put()), kVResultOK);
    f.True(first.Get() == second.Get(), "two GetPropertyVault calls gave different vaults");
    f.Equal("vault references after the second call", CountOf(first.Get()), count1 + 1);
    // Marked after the successful calls, so only the null call has to account for a report.
    const std::size_t mark = rig.Mark();
    f.Code("GetPropertyVault(null)", codec.GetPropertyVault(nullptr), kVResultNullPointer);
    ExpectReports(f, "GetPropertyVault(null)", rig.ReportsSince(mark),
                  {{kVResultNullPointer, kCodecSource, nullptr}});
}

// Runs the operations with a common signature through one table, then the two settings calls,
// which fail without a report and so cannot share the loop's expectation.
void CodecUnsupported(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    using Operation = VResult (IVCodecInfo::*)(void*);
    // The code in each entry is used twice, as the expected return value and as the code of the
    // single expected report. An operation that returns one code and reports another does not fit
    // this table.
    const struct {
        const char* name;
        Operation operation;
        VResult code;
    } operations[] = {
        {"slot 17", &IVCodecInfo::Reserved17, kVResultNotSupported},
        {"slot 18", &IVCodecInfo::Reserved18, kVResultNotSupported},
        {"slot 19", &IVCodecInfo::Reserved19, kVResultNotSupported},
        {"slot 20", &IVCodecInfo::Reserved20, kVResultNotSupported},
        {"slot 21", &IVCodecInfo::Reserved21, kVResultNotSupported},
        {"slot 24", &IVCodecInfo::Reserved24, kVResultFailed},
        {"slot 25", &IVCodecInfo::Reserved25, kVResultFailed},
    };
    for (const auto& entry : operations) {
        const std::size_t mark = rig.Mark();
        const std::string what = std::string("the operation in ") + entry.name;
        // A fresh mark for each entry ties the report to this operation and not to an earlier one.
        f.Code(what, (codec.*entry.operation)(nullptr), entry.code);
        ExpectReports(f, what, rig.ReportsSince(mark), {{entry.code, kCodecSource, nullptr}});
    }
    const std::size_t mark = rig.Mark();
    // The two null arguments are refused with different codes, kVResultFailed here and
    // kVResultNullPointer for ApplySettings, and neither refusal may be reported.
    f.Code("ApplySettingsSource(null)", codec.ApplySettingsSource(nullptr), kVResultFailed);
    f.Code("ApplySettings(null)", codec.ApplySettings(nullptr), kVResultNullPointer);
    ExpectReports(f, "ApplySettingsSource(null) and ApplySettings(null)", rig.ReportsSince(mark),
                  {});
}

// Asks for each known key twice, first without a value buffer to get the size alone and then with
// one to compare the bytes. The expected answers depend on the settings of a new codec, so a
// change to those defaults must be made here too.
void CodecPropertyKeys(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const std::size_t mark = rig.Mark();
    struct Key {
        std::uint32_t key;
        std::vector<std::uint8_t> answer;
    };
    // Spells a value out as four bytes, lowest first, whatever the host's byte order: 48000 is
    // 0xBB80 and becomes 128, 187, 0, 0.
    const auto word = [](std::uint32_t value) {
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    };
    // Puts two words one after the other for the keys that answer 8 bytes.
    const auto words = [&](std::uint32_t a, std::uint32_t b) {
        std::vector<std::uint8_t> bytes = word(a);
        const std::vector<std::uint8_t> second = word(b);
        bytes.insert(bytes.end(), second.begin(), second.end());
        return bytes;
    };
    // A new codec: 16-bit stereo at 48000 Hz, capability bits 14, 18 and 19.
    const Key keys[] = {
        {0x1, word(1)},          {0x2, word(1)},  {0x4, word(2)},           {0x8, words(1, 3)},
        {0x10, words(1, 48000)}, {0x20, word(2)}, {0x40, word(0x40000000)}, {0x4000, {1}},
        {0x8000, {0}},           {0x10000, {0}},  {0x20000, {0}},           {0x40000, {1}},
        {0x80000, {1}},          {0x100000, {0}}, {0x200000, {0}},          {0x1000000, {0}},
    };
    for (const Key& key : keys) {
        const std::string what = "GetCodecProperty(" + HexCode(key.key) + ")";
        std::uint32_t size = 0xDEAD;
        // Starts with all bits set, because the codec must clear this word to 0 itself.
        std::uint32_t extra = 0xFFFFFFFF;
        if (f.Code(what + " without a value buffer",
                   codec.GetCodecProperty(key.key, nullptr, nullptr, &size, nullptr, &extra),
                   kVResultOK)) {
            f.Equal(what + " size", size, key.answer.size());
            f.Equal(what + " extra word", extra, 0u);
        }
        // The longest answer is 8 bytes, so 16 leaves room for the check of the byte just after
        // the answer. A longer expected answer needs a larger array.
        std::uint8_t value[16];
        std::memset(value, 0xEE, sizeof value);
        size = 0xDEAD;
        // The extra word's pointer is null this time, which must not make the call fail. The bytes
        // are compared only if both the code and the size were right.
        if (f.Code(what, codec.GetCodecProperty(key.key, nullptr, value, &size, nullptr, nullptr),
                   kVResultOK) &&
            f.Equal(what + " size", size, key.answer.size())) {
            const std::vector<std::uint8_t> got(value, value + key.answer.size());
            if (got != key.answer) {
                std::string shown;
                for (std::uint8_t byte : got)
                    shown += (shown.empty() ? "" : " ") + std::to_string(byte);
                // Lists the received bytes in decimal, so a correct answer for key 0x10 would read
                // "1 0 0 0 128 187 0 0".
                f.Add(what + " answered the bytes " + shown);
            }
            f.True(value[key.answer.size()] == 0xEE, what + " wrote past its answer");
        }
    }
    // One check after the loop covers every key and both ways of asking.
    ExpectReports(f, "the known keys", rig.ReportsSince(mark), {});
}

void CodecPropertyUnknownKey(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    // These lie around and between the known keys: zero, two known keys combined (0x3 is 0x1 with
    // 0x2), single bits the known list skips, such as 0x80 and 0x400000, and all bits set. A key
    // has to match exactly; combinations are not accepted.
    for (const std::uint32_t key :
         {0x0u, 0x3u, 0x80u, 0x2000u, 0x400000u, 0x2000000u, 0xFFFFFFFFu}) {
        const std::string what = "GetCodecProperty(" + HexCode(key) + ")";
        const std::size_t mark = rig.Mark();
        std::uint32_t size = 0xDEAD;
        std::uint32_t extra = 0xFFFFFFFF;
        std::uint8_t value[8];
        std::memset(value, 0xEE, sizeof value);
        f.Code(what, codec.GetCodecProperty(key, nullptr, value, &size, nullptr, &extra),
               kVResultUnknownKey);
        // A refused key leaves the size and the value as they were but still clears the extra
        // word, so that word cannot show whether a call succeeded.
        f.Equal(what + " size", size, 0xDEADu);
        f.Equal(what + " extra word", extra, 0u);
        f.True(value[0] == 0xEE, what + " wrote a value");
        ExpectReports(f, what, rig.ReportsSince(mark),
                      {{kVResultUnknownKey, kCodecSource, nullptr}});
    }
    const std::size_t mark = rig.Mark();
    // Key 4 is a known one, so the missing size pointer is the only reason left to refuse the
    // call.
    f.Code("GetCodecProperty(4) without a size pointer",
           codec.GetCodecProperty(4, nullptr, nullptr, nullptr, nullptr, nullptr),
           kVResultNullPointer);
    ExpectReports(f, "GetCodecProperty without a size pointer", rig.ReportsSince(mark),
                  {{kVResultNullPointer, kCodecSource, nullptr}});
}

// Follows one sink through being set, read, set again and dropped, comparing its reference count
// with the starting count at each step. The steps build on one another, so their order matters.
void CodecLogSink(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    IVEncodeLog* sink = rig.Host().logSink.Get();
    const std::size_t mark = rig.Mark();
    const std::uint32_t before = CountOf(sink);
    // Starting from the marker and not from null proves that the codec itself writes the null for
    // "no sink".
    IVEncodeLog* got = static_cast<IVEncodeLog*>(Untouched());
    f.Code("GetLogSink on a new codec", codec.GetLogSink(&got), kVResultOK);
    f.True(got == nullptr, "a new codec has a log sink");
    f.Code("GetLogSink(null)", codec.GetLogSink(nullptr), kVResultNullPointer);
    f.Code("SetLogSink", codec.SetLogSink(sink), kVResultOK);
    // The codec must hold a reference of its own for as long as the sink is set.
    f.Equal("sink references after SetLogSink", CountOf(sink), before + 1);
    got = nullptr;
    f.Code("GetLogSink", codec.GetLogSink(&got), kVResultOK);
    f.True(got == sink, "GetLogSink gave another sink");
    f.Equal("sink references after GetLogSink", CountOf(sink), before + 2);
    // GetLogSink hands its caller a reference, which is given back here; otherwise the next count
    // would be one too high. Null and the marker are skipped because neither is an object.
    if (got && got != Untouched()) got->Release();
    f.Code("SetLogSink with the same sink", codec.SetLogSink(sink), kVResultOK);
    // Setting the sink already held must take one reference and drop one. With a starting count of
    // 3 it stays at 4; 5 would mean that the old reference was kept.
    f.Equal("sink references after setting it again", CountOf(sink), before + 1);
    f.Code("SetLogSink(null)", codec.SetLogSink(nullptr), kVResultOK);
    // Back at the starting count, so the codec has let go of everything it took.
    f.Equal("sink references after SetLogSink(null)", CountOf(sink), before);
    got = static_cast<IVEncodeLog*>(Untouched());
    f.Code("GetLogSink after SetLogSink(null)", codec.GetLogSink(&got), kVResultOK);
    f.True(got == nullptr, "GetLogSink after SetLogSink(null) is not null");
    ExpectReports(f, "the log-sink operations", rig.ReportsSince(mark), {});
}

// Checks which bytes of a caller-sized record GetOutputFormat fills in. The caller states the
// record's size in its first four bytes, and the codec must respect it.
void CodecOutputFormat(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    VPtr<IVCodecOutputProperties> facet;
    // The facet is tested for null only if the query returned kVResultOK, and either failure ends
    // the case before the pointer is used.
    if (!f.Code("QueryInterface(IVCodecOutputProperties)",
                rig.Codec().QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid()),
                kVResultOK) ||
        !f.True(static_cast<bool>(facet), "no output-properties facet")) {
        return;
    }
    const std::size_t mark = rig.Mark();
    f.Code("the facet's unsupported operation", facet->Reserved4(nullptr),
           kVResultFacetNotSupported);
    f.Code("GetOutputFormat(null)", facet->GetOutputFormat(nullptr), kVResultNullPointer);
    alignas(8) std::uint8_t bytes[80];
    const auto record = [&bytes] { return reinterpret_cast<VOutputFormatRecord*>(bytes); };
    // Stamps the whole array with 0xCD and then writes the claimed size over the first four bytes,
    // so any later change elsewhere comes from the codec.
    const auto fill = [&bytes](std::uint32_t size) {
        std::memset(bytes, 0xCD, sizeof bytes);
        std::memcpy(bytes, &size, 4);
    };
    // 63 is one byte short of the smallest size that gets filled in. The call still returns
    // kVResultOK, so a caller cannot tell from the code that nothing was written.
    fill(63);
    f.Code("GetOutputFormat with size 63", facet->GetOutputFormat(record()), kVResultOK);
    bool untouched = true;
    // Starts at 4 because the first four bytes hold the size that fill put there.
    for (std::size_t index = 4; index < sizeof bytes; ++index)
        untouched = untouched && bytes[index] == 0xCD;
    f.True(untouched, "GetOutputFormat with size 63 changed the record");
    // 64 is the smallest size that is answered, and 80 is a larger one that takes up the whole
    // array. Both must give the same fields at the same offsets.
    for (const std::uint32_t size : {64u, 80u}) {
        fill(size);
        const std::string what = "GetOutputFormat with size " + std::to_string(size);
        if (!f.Code(what, facet->GetOutputFormat(record()), kVResultOK)) continue;
        // Copies the bytes out, which reads a word at any offset without casting the byte array to
        // another type.
        const auto get32 = [&bytes](std::size_t offset) {
            std::uint32_t value;
            std::memcpy(&value, bytes + offset, 4);
            return value;
        };
        // The size must stay as the caller gave it, so 80 is not cut down to 64.
        f.Equal(what + ": size field", get32(0), size);
        f.Equal(what + ": bits per sample", get32(8), 16u);
        f.Equal(what + ": channel type", get32(12), 3u);
        f.Equal(what + ": field at 16", get32(16), 1u);
        f.Equal(what + ": sample-size code", get32(20), 2u);
        f.Equal(what + ": sample rate", get32(24), 48000u);
        f.Equal(what + ": byte at 56", bytes[56], 1u);
        bool rest = true;
        for (std::size_t index = 0; index < sizeof bytes; ++index) {
            // The fields cover bytes 0 to 3, five words from 8 to 27, and byte 56. All others must
            // keep 0xCD, including 4 to 7 and, for size 64, the bytes from 64 on that lie outside
            // the claimed record.
            const bool written = index < 4 || (index >= 8 && index < 28) || index == 56;
            if (!written) rest = rest && bytes[index] == 0xCD;
        }
        f.True(rest, what + " changed bytes outside its fields");
    }
    ExpectReports(f, "the facet's operations", rig.ReportsSince(mark), {});
}

// Checks the operations reached through the codec's facade. Most of the refusals here are silent;
// only GetAdvancedFlag with a null pointer has to leave a report.
void CodecAdvancedOperations(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(rig.Codec());
    if (!f.True(static_cast<bool>(facade), "no facade")) return;
    std::size_t mark = rig.Mark();
    // Starts as false because the expected answer is true, so an unwritten flag is noticed.
    bool flag = false;
    f.Code("GetAdvancedFlag", facade->GetAdvancedFlag(&flag), kVResultOK);
    f.True(flag, "GetAdvancedFlag answered false");
    f.Code("the facade's first unsupported operation", facade->Reserved7(nullptr),
           kVResultNotSupported);
    f.Code("the facade's second unsupported operation", facade->Reserved8(nullptr),
           kVResultNotSupported);
    f.Code("GetOutputPathOverride(buffer, null)", facade->GetOutputPathOverride(nullptr, nullptr),
           kVResultFailed);
    std::uint32_t length = 77;
    if (f.Code("GetOutputPathOverride(null, &n) without a path",
               facade->GetOutputPathOverride(nullptr, &length), kVResultOK)) {
        // Having no path is not an error: the call succeeds and gives the length 0.
        f.Equal("the override's length without a path", length, 0u);
    }
    f.Code("SetOutputPathOverride(null)", facade->SetOutputPathOverride(nullptr),
           kVResultNullPointer);
    ExpectReports(f, "the facade's operations", rig.ReportsSince(mark), {});
    // A new mark separates the one call that reports from the silent ones above. Its code is
    // kVResultFailed, not the kVResultNullPointer that most null out pointers in this area get.
    mark = rig.Mark();
    f.Code("GetAdvancedFlag(null)", facade->GetAdvancedFlag(nullptr), kVResultFailed);
    ExpectReports(f, "GetAdvancedFlag(null)", rig.ReportsSince(mark),
                  {{kVResultFailed, kCodecSource, nullptr}});
}

// Ties each case name to its description and function. gettext_noop only marks the description for
// the translation catalogue and leaves the string itself unchanged, so it can stand in a constant
// table.
const CaseTable<const RunSettings> kCodecCases = {
    {"format", 1, gettext_noop("GetFormatName answers \"PCM\" with the length protocol"),
     CodecFormat},
    {"name", 1, gettext_noop("GetCodecName answers \"PCM Audio\" with the length protocol"),
     CodecName},
    {"localized-name", 1,
     gettext_noop("GetLocalizedName answers the localised name with the length protocol"),
     CodecLocalizedName},
    {"fourcc", 1, gettext_noop("GetFourCC answers the codec's four-character code"), CodecFourcc},
    {"check-feature", 1, gettext_noop("CheckFeature answers for the features the codec has"),
     CodecCheckFeature},
    {"inputs", 1, gettext_noop("the codec counts one input and hands out its description"),
     CodecInputs},
    {"property-vault", 1, gettext_noop("GetPropertyVault hands out the codec's settings vault"),
     CodecPropertyVault},
    {"unsupported", 1,
     gettext_noop("every operation the codec does not implement answers its documented code"),
     CodecUnsupported},
    {"property-keys", 1, gettext_noop("GetCodecProperty answers each capability key as documented"),
     CodecPropertyKeys},
    {"property-unknown-key", 1, gettext_noop("GetCodecProperty refuses unknown keys"),
     CodecPropertyUnknownKey},
    {"log-sink", 1, gettext_noop("SetLogSink takes, replaces and drops a log sink"), CodecLogSink},
    {"output-format", 1, gettext_noop("GetOutputFormat describes the settings in force"),
     CodecOutputFormat},
    {"advanced-operations", 1, gettext_noop("the codec's facade operations answer as documented"),
     CodecAdvancedOperations},
};

// Constructing this object registers the area during static initialisation, with no call from
// elsewhere in this file. It has to stay below kCodecCases, because objects in one file are
// initialised in the order they are defined.
const AreaRegistration kArea(TableArea({"codec", 50}, kCodecCases));

}  // namespace

}  // namespace PcmHost::Validate
