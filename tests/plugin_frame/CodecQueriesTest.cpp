#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FrameTestSupport.h"
#include "PluginHost.h"
#include "corvel/IVEncodeLog.h"
#include "corvel/IVInputProperties.h"
#include "orxproperties/Properties.h"

namespace Corvel {
namespace {

using Testing::RefCount;

class CodecQueries : public ::testing::Test {
protected:
    void SetUp() override {
        VResult result = 1;
        codec = host.CreateCodec(&result);
        ASSERT_EQ(result, kVResultOK);
        host.host.errorService->Clear();
    }
    CPCMAudioCodecInfo& object() { return Testing::CodecOf(codec.Get()); }
    std::vector<VResult> Reports() const {
        std::vector<VResult> codes;
        for (const auto& report : host.host.errorService->Reports()) {
            EXPECT_EQ(report.source, "PCM Audio CodecInfo");
            EXPECT_EQ(report.severity, 2u);
            EXPECT_FALSE(report.hasMessage);
            codes.push_back(report.code);
        }
        return codes;
    }

    Testing::PluginHost host;
    VPtr<IVCodecInfo2> codec;
};

constexpr UTF16Char kFill = 0xAAAA;

TEST_F(CodecQueries, FormatCountAndName) {
    std::uint32_t count = 0;
    EXPECT_EQ(codec->GetFormatCount(&count), kVResultOK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(codec->GetFormatCount(nullptr), kVResultNullPointer);

    std::uint32_t length = 0;
    EXPECT_EQ(codec->GetFormatName(0, nullptr, &length), kVResultOK);
    EXPECT_EQ(length, 4u);
    UTF16Char buffer[6] = {kFill, kFill, kFill, kFill, kFill, kFill};
    EXPECT_EQ(codec->GetFormatName(0, buffer, &length), kVResultOK);
    EXPECT_EQ(Testing::U8(buffer), "PCM");
    EXPECT_EQ(buffer[4], kFill);

    UTF16Char untouched[4] = {kFill, kFill, kFill, kFill};
    length = 42;
    EXPECT_EQ(codec->GetFormatName(1, untouched, &length), kVResultOutOfRange);
    EXPECT_EQ(length, 42u);
    EXPECT_EQ(untouched[0], kFill);
    EXPECT_EQ(codec->GetFormatName(0, buffer, nullptr), kVResultNullPointer);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CodecQueries, CodecNameCountsNineButCopiesTenCharacters) {
    std::uint32_t length = 0;
    EXPECT_EQ(codec->GetCodecName(nullptr, &length), kVResultOK);
    EXPECT_EQ(length, 9u);
    UTF16Char buffer[12];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    EXPECT_EQ(codec->GetCodecName(buffer, &length), kVResultOK);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(Testing::U8(buffer), "PCM Audio");
    EXPECT_EQ(buffer[9], 0);
    EXPECT_EQ(buffer[10], kFill);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CodecQueries, LocalizedNameLengthOnlyWithABuffer) {
    std::uint32_t length = 42;
    EXPECT_EQ(codec->GetLocalizedCodecName(nullptr, &length), kVResultOK);
    EXPECT_EQ(length, 0u);
    UTF16Char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    EXPECT_EQ(codec->GetLocalizedCodecName(buffer, &length), kVResultOK);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(Testing::U8(buffer), "PCM Audio");
}

TEST_F(CodecQueries, FourCC) {
    std::uint32_t fourCC = 0;
    EXPECT_EQ(codec->GetFourCC(&fourCC), kVResultOK);
    EXPECT_EQ(fourCC, 0x50434D41u);
    EXPECT_EQ(codec->GetFourCC(nullptr), kVResultNullPointer);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CodecQueries, CheckFeatureFollowsItsCapabilityBit) {
    EXPECT_EQ(codec->CheckFeature(), kVResultNotSupported);
    EXPECT_EQ(Reports(), std::vector<VResult>{kVResultNotSupported});
    host.host.errorService->Clear();
    CodecTestAccess::SetFlags(object(), CodecTestAccess::Flags(object()) | 0x8000);
    EXPECT_EQ(codec->CheckFeature(), kVResultOK);
    EXPECT_TRUE(Reports().empty());
}

// Every failing call below reports exactly its own code, once.
struct FailingCall {
    const char* name;
    std::function<VResult(IVCodecInfo2&)> call;
    VResult expected;
    bool reported;
    // gtest would otherwise print the raw bytes, padding included.
    friend void PrintTo(const FailingCall& row, std::ostream* out) { *out << row.name; }
};

class CodecFailingCalls : public CodecQueries, public ::testing::WithParamInterface<FailingCall> {};

TEST_P(CodecFailingCalls, AnswerAndReport) {
    const FailingCall& row = GetParam();
    EXPECT_EQ(row.call(*codec.Get()), row.expected);
    if (row.reported) {
        EXPECT_EQ(Reports(), std::vector<VResult>{row.expected});
    } else {
        EXPECT_TRUE(Reports().empty());
    }
    EXPECT_EQ(RefCount(codec.Get()), 1u);
}

std::uint32_t scratchCount;
IVInputProperties* scratchInput;

INSTANTIATE_TEST_SUITE_P(
    Calls, CodecFailingCalls,
    ::testing::Values(
        FailingCall{"CodecNameNullLength",
                    [](IVCodecInfo2& c) { return c.GetCodecName(nullptr, nullptr); },
                    kVResultNullPointer, true},
        FailingCall{"LocalizedNameNullLength",
                    [](IVCodecInfo2& c) { return c.GetLocalizedCodecName(nullptr, nullptr); },
                    kVResultNullPointer, true},
        FailingCall{"InputCountNull",
                    [](IVCodecInfo2& c) { return c.GetInputCount(0, 0, nullptr); },
                    kVResultNullPointer, true},
        FailingCall{"InputCountFirstSelector",
                    [](IVCodecInfo2& c) { return c.GetInputCount(1, 0, &scratchCount); },
                    kVResultOutOfRange, true},
        FailingCall{"InputCountSecondSelector",
                    [](IVCodecInfo2& c) { return c.GetInputCount(0, 1, &scratchCount); },
                    kVResultOutOfRange, true},
        FailingCall{"InputPropertiesNull",
                    [](IVCodecInfo2& c) { return c.GetInputProperties(0, 0, nullptr); },
                    kVResultNullPointer, true},
        FailingCall{"InputPropertiesFirstSelector",
                    [](IVCodecInfo2& c) { return c.GetInputProperties(2, 0, &scratchInput); },
                    kVResultOutOfRange, true},
        FailingCall{"InputPropertiesSecondSelector",
                    [](IVCodecInfo2& c) { return c.GetInputProperties(0, 2, &scratchInput); },
                    kVResultOutOfRange, true},
        FailingCall{"PropertyVaultNull",
                    [](IVCodecInfo2& c) { return c.GetPropertyVault(nullptr); },
                    kVResultNullPointer, true},
        FailingCall{"CodecPropertyNullSize",
                    [](IVCodecInfo2& c) {
                        std::uint32_t value = 0;
                        return c.GetCodecProperty(1, nullptr, &value, nullptr, nullptr, nullptr);
                    },
                    kVResultNullPointer, true},
        FailingCall{"Unsupported17", [](IVCodecInfo2& c) { return c.Reserved17(nullptr); },
                    kVResultNotSupported, true},
        FailingCall{"Unsupported18", [](IVCodecInfo2& c) { return c.Reserved18(&scratchCount); },
                    kVResultNotSupported, true},
        FailingCall{"Unsupported19", [](IVCodecInfo2& c) { return c.Reserved19(nullptr); },
                    kVResultNotSupported, true},
        FailingCall{"Unsupported20", [](IVCodecInfo2& c) { return c.Reserved20(nullptr); },
                    kVResultNotSupported, true},
        FailingCall{"Unsupported21", [](IVCodecInfo2& c) { return c.Reserved21(nullptr); },
                    kVResultNotSupported, true},
        FailingCall{"Declining24", [](IVCodecInfo2& c) { return c.Reserved24(nullptr); },
                    kVResultFailed, true},
        FailingCall{"Declining25", [](IVCodecInfo2& c) { return c.Reserved25(nullptr); },
                    kVResultFailed, true},
        FailingCall{"LogSinkNull", [](IVCodecInfo2& c) { return c.GetLogSink(nullptr); },
                    kVResultNullPointer, false},
        FailingCall{"ApplySettingsNull", [](IVCodecInfo2& c) { return c.ApplySettings(nullptr); },
                    kVResultNullPointer, false},
        FailingCall{"ApplySettingsSourceNull",
                    [](IVCodecInfo2& c) { return c.ApplySettingsSource(nullptr); }, kVResultFailed,
                    false},
        FailingCall{"AdvancedFlagNull",
                    [](IVCodecInfo2& c) {
                        return static_cast<CPCMAudioCodecInfo&>(c).GetAdvancedFlag(nullptr);
                    },
                    kVResultFailed, true},
        FailingCall{"UnsupportedAdvanced1",
                    [](IVCodecInfo2& c) {
                        return static_cast<CPCMAudioCodecInfo&>(c).UnsupportedAdvanced1(nullptr);
                    },
                    kVResultNotSupported, false},
        FailingCall{"UnsupportedAdvanced2",
                    [](IVCodecInfo2& c) {
                        return static_cast<CPCMAudioCodecInfo&>(c).UnsupportedAdvanced2(nullptr);
                    },
                    kVResultNotSupported, false},
        FailingCall{"OutputFacetUnsupported",
                    [](IVCodecInfo2& c) {
                        return static_cast<IVCodecOutputProperties&>(
                                   static_cast<CPCMAudioCodecInfo&>(c))
                            .Reserved4(nullptr);
                    },
                    kVResultFacetNotSupported, false},
        FailingCall{"OutputFormatNull",
                    [](IVCodecInfo2& c) {
                        return static_cast<IVCodecOutputProperties&>(
                                   static_cast<CPCMAudioCodecInfo&>(c))
                            .GetOutputFormat(nullptr);
                    },
                    kVResultNullPointer, false},
        FailingCall{"UnknownPropertyKey",
                    [](IVCodecInfo2& c) {
                        std::uint32_t size = 77;
                        std::uint32_t value = 88;
                        std::uint32_t extra = 99;
                        const VResult r =
                            c.GetCodecProperty(3, nullptr, &value, &size, nullptr, &extra);
                        EXPECT_EQ(size, 77u);
                        EXPECT_EQ(value, 88u);
                        EXPECT_EQ(extra, 0u);
                        return r;
                    },
                    kVResultUnknownKey, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(CodecQueries, ReservedSlotAndSuccessfulCountsReportNothing) {
    EXPECT_EQ(codec->Reserved6(nullptr), kVResultOK);
    std::uint32_t count = 0;
    EXPECT_EQ(codec->GetInputCount(0, 0, &count), kVResultOK);
    EXPECT_EQ(count, 1u);
    bool flag = false;
    EXPECT_EQ(object().GetAdvancedFlag(&flag), kVResultOK);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CodecQueries, InputPropertiesIsOneObjectHandedOutWithAReferenceEachTime) {
    VPtr<IVInputProperties> first;
    VPtr<IVInputProperties> second;
    ASSERT_EQ(codec->GetInputProperties(0, 0, first.Put()), kVResultOK);
    const std::uint32_t afterFirst = RefCount(first.Get());
    ASSERT_EQ(codec->GetInputProperties(0, 0, second.Put()), kVResultOK);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(RefCount(first.Get()), afterFirst + 1);
    EXPECT_EQ(afterFirst, 2u);  // the codec's and this one
}

TEST_F(CodecQueries, PropertyVaultIsHandedOutWithAReference) {
    VPtr<CVPropertyVault> vault;
    ASSERT_EQ(codec->GetPropertyVault(vault.Put()), kVResultOK);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault.Get(), CodecTestAccess::Vault(object()));
    const std::uint32_t held = RefCount(vault.Get());
    vault.Reset();
    EXPECT_EQ(RefCount(CodecTestAccess::Vault(object())), held - 1);
}

struct PropertyRow {
    const char* name;
    std::uint32_t key;
    std::uint32_t size;
    std::vector<std::uint8_t> answer;
    friend void PrintTo(const PropertyRow& row, std::ostream* out) { *out << row.name; }
};

std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), std::data(words), bytes.size());
    return bytes;
}

class CodecPropertyKeys : public CodecQueries, public ::testing::WithParamInterface<PropertyRow> {};

// After initialisation: 16 bits, 48000 Hz, 2 channels, flags 0xC4000.
TEST_P(CodecPropertyKeys, SizeAndAnswer) {
    const PropertyRow& row = GetParam();
    std::uint32_t size = 0;
    std::uint32_t extra = 55;
    EXPECT_EQ(codec->GetCodecProperty(row.key, nullptr, nullptr, &size, nullptr, &extra),
              kVResultOK);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(extra, 0u);

    std::vector<std::uint8_t> value(16, 0xEE);
    size = 0;
    // One byte in: the host's buffer need not be aligned.
    EXPECT_EQ(codec->GetCodecProperty(row.key, nullptr, value.data() + 1, &size, nullptr, nullptr),
              kVResultOK);
    EXPECT_EQ(std::vector<std::uint8_t>(value.begin() + 1, value.begin() + 1 + row.size),
              row.answer);
    EXPECT_EQ(value[1 + row.size], 0xEE) << "wrote past the answer";
    EXPECT_TRUE(Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CodecPropertyKeys,
    ::testing::Values(
        PropertyRow{"Key1", 1, 4, Words({1})}, PropertyRow{"Key2", 2, 4, Words({1})},
        PropertyRow{"SampleSizeCode", 4, 4, Words({2})},
        PropertyRow{"ChannelType", 8, 8, Words({1, 3})},
        PropertyRow{"SampleRate", 16, 8, Words({1, 48000})},
        PropertyRow{"ChannelCount", 32, 4, Words({2})},
        PropertyRow{"Key64", 64, 4, Words({0x40000000})}, PropertyRow{"Flag4000", 0x4000, 1, {1}},
        PropertyRow{"Flag8000", 0x8000, 1, {0}}, PropertyRow{"Flag10000", 0x10000, 1, {0}},
        PropertyRow{"Flag20000", 0x20000, 1, {0}}, PropertyRow{"Flag40000", 0x40000, 1, {1}},
        PropertyRow{"Flag80000", 0x80000, 1, {1}}, PropertyRow{"Flag100000", 0x100000, 1, {0}},
        PropertyRow{"Flag200000", 0x200000, 1, {0}}, PropertyRow{"Key1000000", 0x1000000, 1, {0}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(CodecQueries, KeysOutsideTheTableAreUnknown) {
    for (std::uint32_t key : {0u, 3u, 0x2000u, 0x4001u, 0xC000u, 0x400000u, 0x2000000u}) {
        SCOPED_TRACE(key);
        std::uint32_t size = 7;
        EXPECT_EQ(codec->GetCodecProperty(key, nullptr, nullptr, &size, nullptr, nullptr),
                  kVResultUnknownKey);
        EXPECT_EQ(size, 7u);
    }
    EXPECT_EQ(Reports().size(), 7u);
}

TEST_F(CodecQueries, PropertyAndRecordFollowTheCurrentSettings) {
    struct Row {
        std::uint32_t bits, channels, rate;
        std::uint32_t propertyCode, channelType;
        bool recordHasCode;
        std::uint32_t recordCode;
    };
    const Row rows[] = {
        {8, 1, 8000, 1, 4, true, 1},    {16, 2, 44100, 2, 3, true, 2},
        {20, 2, 48000, 4, 3, true, 4},  {24, 1, 96000, 8, 4, true, 8},
        {32, 2, 48000, 2, 3, true, 16}, {12, 6, 22050, 2, 3, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bits);
        CodecTestAccess::SetSampleSize(object(), row.bits);
        CodecTestAccess::SetChannelCount(object(), row.channels);
        CodecTestAccess::SetSampleRate(object(), row.rate);

        std::uint32_t words[2] = {};
        std::uint32_t size = 0;
        ASSERT_EQ(codec->GetCodecProperty(4, nullptr, words, &size, nullptr, nullptr), kVResultOK);
        EXPECT_EQ(words[0], row.propertyCode);
        ASSERT_EQ(codec->GetCodecProperty(8, nullptr, words, &size, nullptr, nullptr), kVResultOK);
        EXPECT_EQ(words[1], row.channelType);
        ASSERT_EQ(codec->GetCodecProperty(16, nullptr, words, &size, nullptr, nullptr), kVResultOK);
        EXPECT_EQ(words[1], row.rate);
        ASSERT_EQ(codec->GetCodecProperty(32, nullptr, words, &size, nullptr, nullptr), kVResultOK);
        EXPECT_EQ(words[0], row.channels);

        VOutputFormatRecord record;
        std::memset(&record, 0x5A, sizeof record);
        record.size = 64;
        VPtr<IVCodecOutputProperties> facet;
        ASSERT_EQ(codec->QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid()), kVResultOK);
        ASSERT_EQ(facet->GetOutputFormat(&record), kVResultOK);
        EXPECT_EQ(record.bitsPerSample, row.bits);
        EXPECT_EQ(record.channelType, row.channelType);
        EXPECT_EQ(record.formatKind, 1u);
        EXPECT_EQ(record.sampleSizeCode, row.recordHasCode ? row.recordCode : 0x5A5A5A5Au);
        EXPECT_EQ(record.sampleRate, row.rate);
        EXPECT_EQ(record.formatFlag, 1);
        EXPECT_EQ(record.reserved4, 0x5A5A5A5Au);
        for (std::uint8_t byte : record.reserved28) EXPECT_EQ(byte, 0x5A);
        for (std::uint8_t byte : record.reserved57) EXPECT_EQ(byte, 0x5A);
    }
}

TEST_F(CodecQueries, OutputFormatLeavesARecordBelow64BytesUntouched) {
    VPtr<IVCodecOutputProperties> facet;
    ASSERT_EQ(codec->QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid()), kVResultOK);
    VOutputFormatRecord record;
    std::memset(&record, 0x5A, sizeof record);
    record.size = 63;
    VOutputFormatRecord before = record;
    EXPECT_EQ(facet->GetOutputFormat(&record), kVResultOK);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

// A host may keep the record at any address: the bytes written at an odd one are those
// written into an aligned record, and nothing around the record changes.
TEST_F(CodecQueries, OutputFormatAtAnyAddressWritesTheSameBytes) {
    VPtr<IVCodecOutputProperties> facet;
    ASSERT_EQ(codec->QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid()), kVResultOK);
    CodecTestAccess::SetSampleSize(object(), 24);
    CodecTestAccess::SetChannelCount(object(), 1);
    CodecTestAccess::SetSampleRate(object(), 96000);
    VOutputFormatRecord aligned;
    std::memset(&aligned, 0x5A, sizeof aligned);
    aligned.size = 64;
    ASSERT_EQ(facet->GetOutputFormat(&aligned), kVResultOK);

    alignas(8) unsigned char storage[sizeof(VOutputFormatRecord) + 8];
    for (std::size_t offset = 1; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        std::memset(storage, 0xEE, sizeof storage);
        std::memset(storage + offset, 0x5A, sizeof(VOutputFormatRecord));
        const std::uint32_t size = 64;
        std::memcpy(storage + offset, &size, sizeof size);
        void* record = storage + offset;
        EXPECT_EQ(facet->GetOutputFormat(static_cast<VOutputFormatRecord*>(record)), kVResultOK);
        EXPECT_EQ(std::memcmp(storage + offset, &aligned, sizeof aligned), 0);
        EXPECT_EQ(storage[offset - 1], 0xEE) << "nothing before the record is written";
        EXPECT_EQ(storage[offset + sizeof(VOutputFormatRecord)], 0xEE) << "nor after it";
    }
}

TEST_F(CodecQueries, LogSinkIsHeldUntilReplacedOrCleared) {
    IVEncodeLog* sink = host.host.logSink.Get();
    const std::uint32_t baseline = RefCount(sink);
    EXPECT_EQ(codec->SetLogSink(sink), kVResultOK);
    EXPECT_EQ(RefCount(sink), baseline + 1);
    // Handing in the sink already held keeps exactly one reference.
    EXPECT_EQ(codec->SetLogSink(sink), kVResultOK);
    EXPECT_EQ(RefCount(sink), baseline + 1);

    VPtr<IVEncodeLog> read;
    ASSERT_EQ(codec->GetLogSink(read.Put()), kVResultOK);
    EXPECT_EQ(read.Get(), sink);
    EXPECT_EQ(RefCount(sink), baseline + 2);
    read.Reset();

    EXPECT_EQ(codec->SetLogSink(nullptr), kVResultOK);
    EXPECT_EQ(RefCount(sink), baseline);
    IVEncodeLog* none = sink;
    EXPECT_EQ(codec->GetLogSink(&none), kVResultOK);
    EXPECT_EQ(none, nullptr);
}

// An encode log that records its reference changes, in order, into a journal shared
// with other sinks.
class JournalSink : public VObject<JournalSink, IVEncodeLog> {
public:
    static constexpr InterfaceEntry<JournalSink> kInterfaceTable[] = {
        Expose<JournalSink, IVEncodeLog>(),
        Expose<JournalSink, IVUnknown>(),
    };
    JournalSink(const char* name, std::vector<std::string>* journal)
        : name(name), journal(journal) {
        DepthLockHolder hold(&stateLock);
        TakeFirstReference();
    }
    std::uint32_t AddRef() override {
        journal->push_back(std::string(name) + ".AddRef");
        return VObject::AddRef();
    }
    std::uint32_t Release() override {
        journal->push_back(std::string(name) + ".Release");
        return VObject::Release();
    }
    VResult LogText(const UTF16Char*, std::uint32_t, const UTF16Char*) override { return 0; }
    VResult Reserved5() override { return 0; }
    VResult Reserved6() override { return 0; }
    VResult SetIndent(std::uint32_t) override { return 0; }
    VResult GetIndent(std::uint32_t*) override { return 0; }

private:
    const char* name;
    std::vector<std::string>* journal;
};

// The held sink is given back before the new one is taken, in every combination of
// held and handed-in sink.
TEST_F(CodecQueries, SetLogSinkReleasesTheHeldSinkBeforeTakingTheNewOne) {
    std::vector<std::string> journal;
    VPtr<JournalSink> first = MakeObject<JournalSink>("first", &journal);
    VPtr<JournalSink> second = MakeObject<JournalSink>("second", &journal);
    struct Row {
        JournalSink* sink;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {first.Get(), {"first.AddRef"}},
        {second.Get(), {"first.Release", "second.AddRef"}},
        {second.Get(), {"second.Release", "second.AddRef"}},
        {nullptr, {"second.Release"}},
        {nullptr, {}},
    };
    for (std::size_t step = 0; step < std::size(rows); ++step) {
        SCOPED_TRACE(step);
        const Row& row = rows[step];
        journal.clear();
        EXPECT_EQ(codec->SetLogSink(row.sink), kVResultOK);
        EXPECT_EQ(journal, row.expected);
    }
    journal.clear();
    EXPECT_EQ(RefCount(first.Get()), 1u);
    EXPECT_EQ(RefCount(second.Get()), 1u);
}

TEST_F(CodecQueries, SettingsSourceWithoutVaultPassesItsResultOn) {
    auto source = MakeObject<Runtime::SettingsSource>(nullptr, kVResultNotFound);
    EXPECT_EQ(codec->ApplySettingsSource(source.Get()), kVResultNotFound);
    const auto calls = source->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].selector, 0u);
    EXPECT_TRUE(calls[0].outStartedNull) << "the vault pointer must start null";
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CodecQueries, SettingsSourceVaultIsAdoptedAndReleased) {
    VPtr<CVPropertyVault> vault = MakeObject<CVPropertyVault>(host.host.servicesManager.Get());
    auto source = MakeObject<Runtime::SettingsSource>(vault.Get(), kVResultOK);
    const std::uint32_t before = RefCount(vault.Get());  // the test's and the source's
    CodecTestAccess::SetSampleRate(object(), 12345);
    EXPECT_EQ(codec->ApplySettingsSource(source.Get()), kVResultOK);
    EXPECT_EQ(RefCount(vault.Get()), before) << "the source's vault was not released";
    // The build with an empty source falls back to the defaults.
    EXPECT_EQ(CodecTestAccess::SampleRate(object()), 48000u);
}

TEST_F(CodecQueries, ApplySettingsRunsTheBuildWithTheGivenVault) {
    VPtr<CVPropertyVault> vault = MakeObject<CVPropertyVault>(host.host.servicesManager.Get());
    CodecTestAccess::SetSampleSize(object(), 24);
    EXPECT_EQ(codec->ApplySettings(vault.Get()), kVResultOK);
    EXPECT_EQ(CodecTestAccess::SampleSize(object()), 16u);
    EXPECT_EQ(RefCount(vault.Get()), 1u);
}

}  // namespace
}  // namespace Corvel
