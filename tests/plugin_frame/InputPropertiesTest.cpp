#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FrameTestSupport.h"
#include "PluginHost.h"
#include "corvel/IVInputProperties.h"
#include "input/InputProperties.h"

namespace Corvel {
namespace {

using Testing::RefCount;

// Expected source of the reports checked below. A change to the name the object reports under has
// to be repeated here.
constexpr const char kObjectName[] = "Brightwell Audio CodecInfo - Input props";

// The input description as the host reaches it: through its codec.
class InputProperties : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can use input without
    // checking it for null.
    void SetUp() override {
        codec = host.CreateCodec();
        ASSERT_TRUE(codec);
        ASSERT_EQ(codec->GetInputProperties(0, 0, input.Put()), kVResultOK);
        // Drops anything reported during setup, because the tests below compare exact report
        // counts.
        host.host.errorService->Clear();
    }
    std::vector<Runtime::ErrorService::ReportRecord> Reports() const {
        return host.host.errorService->Reports();
    }

    // Members are destroyed in reverse order, so input and codec give up their references while
    // the host still exists. Keep host first.
    Testing::PluginHost host;
    VPtr<IVCodecInfo2> codec;
    VPtr<IVInputProperties> input;
};

TEST_F(InputProperties, StartValues) {
    // Both variables start at values the first getters must not return, so a getter that reports
    // success without writing is noticed.
    std::int32_t value = -1;
    std::uint32_t word = 1;
    EXPECT_EQ(input->GetChannelType(&value), kVResultOK);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(input->GetBitsPerSample(&value), kVResultOK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(input->GetSamplesPerSecond(&value), kVResultOK);
    EXPECT_EQ(value, 32000);
    EXPECT_EQ(input->GetEncodingType(&value), kVResultOK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(input->GetInputType(&value), kVResultOK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(input->GetReservedValue(&value), kVResultOK);
    EXPECT_EQ(value, 0);
    // The previous getter left 0 here, which is also the value expected next. Without the reset, a
    // GetExtraValue that wrote nothing would pass.
    value = -1;
    EXPECT_EQ(input->GetExtraValue(&value), kVResultOK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(input->GetExtraWord(&word), kVResultOK);
    EXPECT_EQ(word, 0x40000000u);
    EXPECT_EQ(input->GetChannelCount(&word), kVResultOK);
    EXPECT_EQ(word, 0u);

    VAudioExtraInfo info;
    // Filling with 0xCC makes any byte the getter leaves unwritten differ from the zeros expected
    // below.
    std::memset(&info, 0xCC, sizeof info);
    EXPECT_EQ(input->GetExtraInfo(&info), kVResultOK);
    unsigned char bytes[24];
    std::memcpy(bytes, &info, sizeof bytes);
    // The first four bytes are read as one 32-bit number that must be 3, and the other twenty must
    // be zero. On a little-endian machine that is the record with words 3, 0, 0.
    std::uint32_t lead = 0;
    std::memcpy(&lead, bytes, 4);
    EXPECT_EQ(lead, 3u);
    for (int i = 4; i < 24; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_TRUE(Reports().empty());
}

// One setter with its matching getter and the values to try. Values are held as signed 32-bit
// numbers so that one table serves signed and unsigned properties alike; the lambdas convert where
// needed.
struct SetterCase {
    const char* name;
    std::function<VResult(IVInputProperties&, std::int32_t)> set;
    std::function<std::int32_t(IVInputProperties&)> get;
    // Tried in order, and the last one stays stored while the rejected values are tried.
    std::vector<std::int32_t> accepted;
    std::vector<std::int32_t> rejected;
    const char* message;  // null: the setter accepts every value
    // gtest would otherwise print the raw bytes, padding included.
    friend void PrintTo(const SetterCase& row, std::ostream* out) { *out << row.name; }
};

// The check is EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and
// so need a void function. If the getter fails, the test is marked failed and the caller goes on
// with whatever value holds, 0 if nothing was written.
std::int32_t Read(VResult (IVInputProperties::*getter)(std::int32_t*), IVInputProperties& in) {
    std::int32_t value = 0;
    EXPECT_EQ((in.*getter)(&value), kVResultOK);
    return value;
}

// An unsigned value, as the table's signed values spell it.
std::int32_t Read(VResult (IVInputProperties::*getter)(std::uint32_t*), IVInputProperties& in) {
    std::uint32_t value = 0;
    EXPECT_EQ((in.*getter)(&value), kVResultOK);
    // 0xFFFFFFFF becomes -1 here, which lets the ExtraWord row compare its -1 directly.
    return static_cast<std::int32_t>(value);
}

// The fixture derives from plain Test, so the parameter access is mixed in separately. SetUp runs
// again for each row, which gives every row its own host and codec, and no stored value carries
// over to the next.
class InputSetters : public InputProperties, public ::testing::WithParamInterface<SetterCase> {};

// Runs in two phases: first each accepted value must be stored and read back, then each rejected
// value must leave the stored one alone and produce exactly one report.
TEST_P(InputSetters, StoreAcceptedValuesAndRefuseOthersWithTheirMessage) {
    const SetterCase& row = GetParam();
    for (std::int32_t value : row.accepted) {
        SCOPED_TRACE(value);
        EXPECT_EQ(row.set(*input, value), kVResultOK);
        EXPECT_EQ(row.get(*input), value);
    }
    // Has to come before the second loop, which clears the log and would hide a report made by an
    // accepted value.
    EXPECT_TRUE(Reports().empty());

    // The value left by the last accepted entry. For ChannelType that is 3, and after trying 2, 0,
    // 5 and -3 the getter must still return 3.
    const std::int32_t kept = row.get(*input);
    // Rows without rejected values skip this loop, so their null message is never compared.
    for (std::int32_t value : row.rejected) {
        SCOPED_TRACE(value);
        // Clearing on each pass ties the single report expected below to the current value.
        host.host.errorService->Clear();
        EXPECT_EQ(row.set(*input, value), kVResultBadValue);
        EXPECT_EQ(row.get(*input), kept);
        const auto reports = Reports();
        // Stops the test here when the count is wrong, since the next lines index the first
        // report.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, kVResultBadValue);
        EXPECT_EQ(reports[0].severity, 2u);
        EXPECT_EQ(reports[0].source, kObjectName);
        ASSERT_TRUE(reports[0].hasMessage);
        EXPECT_EQ(reports[0].message, row.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Setters, InputSetters,
    ::testing::Values(
        SetterCase{
            "ChannelType",
            [](IVInputProperties& in, std::int32_t v) { return in.SetChannelType(v); },
            [](IVInputProperties& in) { return Read(&IVInputProperties::GetChannelType, in); },
            {4, 3},
            {2, 0, 5, -3},
            "Input channel is invalid, it should either mono or stereo"},
        SetterCase{
            "ChannelCount",
            [](IVInputProperties& in, std::int32_t v) {
                return in.SetChannelCount(static_cast<std::uint32_t>(v));
            },
            [](IVInputProperties& in) { return Read(&IVInputProperties::GetChannelCount, in); },
            {1, 2},
            {0, 3, -1},
            "Input channel is invalid, it should be either 1 or 2"},
        SetterCase{
            "EncodingType",
            [](IVInputProperties& in, std::int32_t v) { return in.SetEncodingType(v); },
            [](IVInputProperties& in) { return Read(&IVInputProperties::GetEncodingType, in); },
            {1},
            {0, 2},
            "Input audio encoding type is invalid, it should be enumVAudioTypePCM"},
        SetterCase{"InputType",
                   [](IVInputProperties& in, std::int32_t v) { return in.SetInputType(v); },
                   [](IVInputProperties& in) { return Read(&IVInputProperties::GetInputType, in); },
                   {2, 1},
                   {0, 3},
                   "Input audio type is invalid, it should be either audioInputInterleaved or "
                   "audioInputIndependentChannels"},
        SetterCase{
            "BitsPerSample",
            [](IVInputProperties& in, std::int32_t v) { return in.SetBitsPerSample(v); },
            [](IVInputProperties& in) { return Read(&IVInputProperties::GetBitsPerSample, in); },
            {0, 24, -8, 12345},
            {},
            nullptr},
        SetterCase{
            "SamplesPerSecond",
            [](IVInputProperties& in, std::int32_t v) { return in.SetSamplesPerSecond(v); },
            [](IVInputProperties& in) { return Read(&IVInputProperties::GetSamplesPerSecond, in); },
            {0, 44100, -1},
            {},
            nullptr},
        SetterCase{"ExtraWord",
                   [](IVInputProperties& in, std::int32_t v) {
                       return in.SetExtraWord(static_cast<std::uint32_t>(v));
                   },
                   [](IVInputProperties& in) { return Read(&IVInputProperties::GetExtraWord, in); },
                   {0, 7, -1},
                   {},
                   nullptr},
        SetterCase{
            "ExtraValue",
            [](IVInputProperties& in, std::int32_t v) {
                return static_cast<CPCMAudioInputProperties&>(in).SetExtraValue(v);
            },
            [](IVInputProperties& in) { return Read(&IVInputProperties::GetExtraValue, in); },
            {-5, 9},
            {},
            nullptr}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// One call that passes a null pointer, with the name gtest shows for it.
struct NullCall {
    const char* name;
    std::function<VResult(IVInputProperties&)> call;
    friend void PrintTo(const NullCall& row, std::ostream* out) { *out << row.name; }
};

class InputNullPointers : public InputProperties, public ::testing::WithParamInterface<NullCall> {};

// A null pointer yields one report with a code and source but no text, unlike a refused value,
// which must carry its message.
TEST_P(InputNullPointers, RefuseAndReportOnceWithoutMessage) {
    EXPECT_EQ(GetParam().call(*input), kVResultNullPointer);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, kVResultNullPointer);
    EXPECT_EQ(reports[0].source, kObjectName);
    EXPECT_FALSE(reports[0].hasMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Getters, InputNullPointers,
    ::testing::Values(
        NullCall{"ReservedValue",
                 [](IVInputProperties& in) { return in.GetReservedValue(nullptr); }},
        NullCall{"ChannelType", [](IVInputProperties& in) { return in.GetChannelType(nullptr); }},
        NullCall{"ChannelCount", [](IVInputProperties& in) { return in.GetChannelCount(nullptr); }},
        NullCall{"BitsPerSample",
                 [](IVInputProperties& in) { return in.GetBitsPerSample(nullptr); }},
        NullCall{"SamplesPerSecond",
                 [](IVInputProperties& in) { return in.GetSamplesPerSecond(nullptr); }},
        NullCall{"EncodingType", [](IVInputProperties& in) { return in.GetEncodingType(nullptr); }},
        NullCall{"InputType", [](IVInputProperties& in) { return in.GetInputType(nullptr); }},
        NullCall{"ExtraInfo", [](IVInputProperties& in) { return in.GetExtraInfo(nullptr); }},
        NullCall{"ExtraWord", [](IVInputProperties& in) { return in.GetExtraWord(nullptr); }},
        NullCall{"ExtraValue", [](IVInputProperties& in) { return in.GetExtraValue(nullptr); }},
        NullCall{"SetExtraInfo", [](IVInputProperties& in) { return in.SetExtraInfo(nullptr); }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(InputProperties, TwelveUnsupportedOperationsReportAndTouchNothing) {
    using Slot = VResult (IVInputProperties::*)(void*);
    // The slots share one signature, so a single array of member pointers can call them all
    // through the interface.
    const Slot slots[] = {
        &IVInputProperties::Reserved5,  &IVInputProperties::Reserved6,
        &IVInputProperties::Reserved7,  &IVInputProperties::Reserved8,
        &IVInputProperties::Reserved9,  &IVInputProperties::Reserved10,
        &IVInputProperties::Reserved11, &IVInputProperties::Reserved12,
        &IVInputProperties::Reserved13, &IVInputProperties::Reserved14,
        &IVInputProperties::Reserved15, &IVInputProperties::Reserved16,
    };
    // The slots get a valid address, so the refusal cannot be put down to a null argument.
    int argument = 0;
    for (Slot slot : slots) EXPECT_EQ(((*input).*slot)(&argument), kVResultNotSupported);
    const auto reports = Reports();
    // One report per call: twelve calls, twelve reports, none merged or dropped.
    ASSERT_EQ(reports.size(), 12u);
    for (const auto& report : reports) {
        EXPECT_EQ(report.code, kVResultNotSupported);
        EXPECT_EQ(report.source, kObjectName);
        EXPECT_FALSE(report.hasMessage);
    }
    // The channel type must still hold its start value of 3 after all the refused calls.
    std::int32_t value = 0;
    EXPECT_EQ(input->GetChannelType(&value), kVResultOK);
    EXPECT_EQ(value, 3);
}

TEST_F(InputProperties, ExtraInfoRoundTripsAllTwentyFourBytes) {
    VAudioExtraInfo written;
    unsigned char pattern[24];
    // Gives 0xF0 down to 0xD9, 24 different values and none of them zero, so bytes that are
    // swapped, repeated or left out show up in the comparison.
    for (int i = 0; i < 24; ++i) pattern[i] = static_cast<unsigned char>(0xF0 - i);
    std::memcpy(&written, pattern, sizeof pattern);
    EXPECT_EQ(input->SetExtraInfo(&written), kVResultOK);
    VAudioExtraInfo read{};
    EXPECT_EQ(input->GetExtraInfo(&read), kVResultOK);
    EXPECT_EQ(std::memcmp(&read, pattern, sizeof pattern), 0);
}

// A host may keep the record at any address, inside a packed structure of its own: it
// is copied as bytes in both directions, never loaded as 64-bit words.
TEST_F(InputProperties, ExtraInfoAtAnyAddressIsCopiedWhole) {
    // Aligning the buffers to 8 makes offset the true misalignment. The 8 spare bytes leave room
    // for a guard on both sides: with a 24-byte record at offset 7, the record fills bytes 7 to 30
    // and byte 31 is the guard.
    alignas(8) unsigned char source[sizeof(VAudioExtraInfo) + 8] = {};
    alignas(8) unsigned char target[sizeof(VAudioExtraInfo) + 8] = {};
    // Starts at 1 because the check below reads the byte at offset - 1.
    for (std::size_t offset = 1; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        for (std::size_t i = 0; i < sizeof(VAudioExtraInfo); ++i) {
            // The pattern moves with the offset: offset 1 gives 31 to 54 and offset 2 gives 62 to
            // 85. A record left over from the previous pass therefore cannot match.
            source[offset + i] = static_cast<unsigned char>(offset * 31 + i);
        }
        std::memset(target, 0xEE, sizeof target);
        // Going through void pointers lets static_cast form the record pointers, which it would
        // refuse to do straight from unsigned char pointers.
        const void* in = source + offset;
        void* out = target + offset;
        EXPECT_EQ(input->SetExtraInfo(static_cast<const VAudioExtraInfo*>(in)), kVResultOK);
        EXPECT_EQ(input->GetExtraInfo(static_cast<VAudioExtraInfo*>(out)), kVResultOK);
        EXPECT_EQ(std::memcmp(target + offset, source + offset, sizeof(VAudioExtraInfo)), 0);
        EXPECT_EQ(target[offset - 1], 0xEE) << "nothing before the record is written";
        EXPECT_EQ(target[offset + sizeof(VAudioExtraInfo)], 0xEE) << "nor after it";
    }
}

TEST_F(InputProperties, ValuesPersistUntilTheHostChangesThem) {
    ASSERT_EQ(input->SetChannelType(kChannelTypeMono), kVResultOK);
    // 44100 differs from the start value of 32000, so a codec that built a fresh description for
    // the second request would fail the last check.
    ASSERT_EQ(input->SetSamplesPerSecond(44100), kVResultOK);
    // A second handle onto the same description sees the same values.
    VPtr<IVInputProperties> again;
    ASSERT_EQ(codec->GetInputProperties(0, 0, again.Put()), kVResultOK);
    std::int32_t value = 0;
    EXPECT_EQ(again->GetChannelType(&value), kVResultOK);
    EXPECT_EQ(value, kChannelTypeMono);
    EXPECT_EQ(again->GetSamplesPerSecond(&value), kVResultOK);
    EXPECT_EQ(value, 44100);
}

TEST_F(InputProperties, QueryInterfaceAnswersItsTwoIdentifiersOnly) {
    // Baseline for the whole test: a successful query adds one reference, a refused one adds none.
    const std::uint32_t count = RefCount(input.Get());
    for (const _VGUID* id : {&IVInputProperties::iid, &IVUnknown::iid}) {
        void* out = nullptr;
        ASSERT_EQ(input->QueryInterface(*id, &out), kVResultOK);
        // Both identifiers must lead to the same address, so a host can compare these pointers to
        // tell whether it holds the same object.
        EXPECT_EQ(out, static_cast<void*>(input.Get()));
        EXPECT_EQ(RefCount(input.Get()), count + 1);
        // Gives back the reference the query added; otherwise the second pass would find the count
        // one too high.
        static_cast<IVUnknown*>(out)->Release();
    }
    EXPECT_TRUE(Reports().empty());

    const _VGUID nearly = Testing::LastByteOff(IVInputProperties::iid);
    for (const _VGUID* id : {&nearly, &IVCodecInfo::iid}) {
        // Starts as a non-null address, so the null found afterwards proves that a refused query
        // clears the output.
        void* out = &host;
        EXPECT_EQ(input->QueryInterface(*id, &out), kVResultNoInterface);
        EXPECT_EQ(out, nullptr);
    }
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        EXPECT_EQ(report.code, kVResultNoInterface);
        EXPECT_EQ(report.source, kObjectName);
    }
    EXPECT_EQ(RefCount(input.Get()), count);
}

// Own construction, to watch its references to the host come and go.
TEST(InputPropertiesLifetime, HoldsManagerAndErrorServiceUntilItsLastRelease) {
    Runtime::ReferenceHost host;
    const std::uint32_t manager = RefCount(host.servicesManager.Get());
    const std::uint32_t errors = RefCount(host.errorService.Get());
    // Held by a raw pointer so that the test controls each reference and can read the counts
    // returned. The new object starts with one reference of its own, which is why AddRef returns
    // 2.
    CPCMAudioInputProperties* input = new CPCMAudioInputProperties(host.servicesManager.Get());
    EXPECT_EQ(RefCount(host.servicesManager.Get()), manager + 1);
    EXPECT_EQ(RefCount(host.errorService.Get()), errors + 1);
    EXPECT_EQ(input->AddRef(), 2u);
    EXPECT_EQ(input->Release(), 1u);
    // The object is gone after this call, so from here on only the host's counts are inspected.
    EXPECT_EQ(input->Release(), 0u);
    EXPECT_EQ(RefCount(host.servicesManager.Get()), manager);
    EXPECT_EQ(RefCount(host.errorService.Get()), errors);
}

// Without a manager the constructor has nowhere to get an error service from. Each kind of refusal
// must still return its usual code: bad value, null pointer, unknown interface and unsupported
// slot.
TEST(InputPropertiesLifetime, WorksWithoutServicesManager) {
    VPtr<CPCMAudioInputProperties> input = MakeObject<CPCMAudioInputProperties>(nullptr);
    EXPECT_EQ(input->SetChannelType(7), kVResultBadValue);
    EXPECT_EQ(input->GetChannelType(nullptr), kVResultNullPointer);
    void* out = &input;
    EXPECT_EQ(input->QueryInterface(IVCodecInfo::iid, &out), kVResultNoInterface);
    // Even with a null argument the slot answers that it is unsupported, not that the pointer is
    // null.
    EXPECT_EQ(input->Reserved9(nullptr), kVResultNotSupported);
}

// A reader must never see the words of two different records mixed.
TEST_F(InputProperties, ExtraInfoIsNeverReadTorn) {
    constexpr int kWrites = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // The start record has unequal words, so without this write the reader could count it as torn
    // before the writer begins.
    const VAudioExtraInfo uniform{{1, 1, 1}};
    ASSERT_EQ(input->SetExtraInfo(&uniform), kVResultOK);
    std::thread reader([&] {
        while (!done.load()) {
            VAudioExtraInfo info{};
            input->GetExtraInfo(&info);
            // Every record written in this test has three equal words, so any inequality means the
            // copy mixed two records, for example two words of all ones and one of
            // 0x0123456789ABCDEF.
            if (info.words[0] != info.words[1] || info.words[1] != info.words[2]) ++torn;
        }
    });
    for (int i = 0; i < kWrites; ++i) {
        const std::uint64_t word = (i % 2) ? ~0ull : 0x0123456789ABCDEFull;
        const VAudioExtraInfo info{{word, word, word}};
        input->SetExtraInfo(&info);
    }
    // Must come before join, because the reader loops until it sees this flag.
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace Corvel
