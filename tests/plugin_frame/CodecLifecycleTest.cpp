#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FrameTestSupport.h"
#include "PluginHost.h"
#include "TestFiles.h"
#include "codec/EncodeLog.h"
#include "corvel/IVInputProperties.h"
#include "input/InputProperties.h"
#include "orxfoundation/StringUtils.h"
#include "orxproperties/Properties.h"
#include "settings/SettingsContext.h"

namespace Corvel {
namespace {

using Runtime::ReferenceHostOptions;
using Testing::PluginHost;
using Testing::RefCount;

// What the host's objects count before a codec exists, to show that teardown gave
// back exactly what the codec took.
struct HostBaseline {
    explicit HostBaseline(PluginHost& host) : host(host) {
        manager = RefCount(host.host.servicesManager.Get());
        context = RefCount(host.host.hostContext.Get());
        if (host.host.errorService) errors = RefCount(host.host.errorService.Get());
        if (host.host.stringService) strings = host.host.stringService->ReferenceCount();
        sink = RefCount(host.host.logSink.Get());
    }
    void ExpectRestored() const {
        EXPECT_EQ(RefCount(host.host.servicesManager.Get()), manager);
        EXPECT_EQ(RefCount(host.host.hostContext.Get()), context);
        if (host.host.errorService) {
            EXPECT_EQ(RefCount(host.host.errorService.Get()), errors);
        }
        if (host.host.stringService) {
            EXPECT_EQ(host.host.stringService->ReferenceCount(), strings);
        }
        EXPECT_EQ(RefCount(host.host.logSink.Get()), sink);
        EXPECT_TRUE(host.host.hostContext->Registrations().empty());
    }
    PluginHost& host;
    std::uint32_t manager = 0, context = 0, errors = 0, strings = 0, sink = 0;
};

std::vector<VResult> ReportedCodes(PluginHost& host) {
    std::vector<VResult> codes;
    for (const auto& report : host.host.errorService->Reports()) codes.push_back(report.code);
    return codes;
}

TEST(CodecLifecycle, InitialisedCodecHoldsItsServicesAndStartsWithFlagsAndFormat) {
    PluginHost host;
    const HostBaseline baseline(host);
    VResult result = 1;
    VPtr<IVCodecInfo2> codec = host.CreateCodec(&result);
    ASSERT_EQ(result, kVResultOK);
    CPCMAudioCodecInfo& object = Testing::CodecOf(codec.Get());

    EXPECT_EQ(CodecTestAccess::Flags(object), 0xC4000u);
    EXPECT_EQ(CodecTestAccess::TargetFormat(object), 4u);
    EXPECT_EQ(host.host.servicesManager->AcquireCount(kStringServiceName), 1u);
    // The codec and its input description each acquire the error service.
    EXPECT_EQ(host.host.servicesManager->AcquireCount(kErrorServiceName), 2u);

    // Codec, settings context and input description each hold the manager.
    EXPECT_EQ(RefCount(host.host.servicesManager.Get()), baseline.manager + 3);
    EXPECT_EQ(RefCount(host.host.hostContext.Get()), baseline.context + 1);
    // The codec's own reference and the settings context's.
    EXPECT_EQ(host.host.stringService->ReferenceCount(), baseline.strings + 2);

    SettingsContext* settings = CodecTestAccess::Settings(object);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->vault, CodecTestAccess::Vault(object));
    EXPECT_NE(settings->stringService, nullptr);
    EXPECT_EQ(settings->servicesManager, host.host.servicesManager.Get());
    EXPECT_EQ(settings->targetFormat->load(), 4u);

    UTF16Char version[8] = {};
    std::uint32_t length = 8;
    ASSERT_EQ(CodecTestAccess::Vault(object)->GetVersion(version, &length), kVResultOK);
    EXPECT_EQ(Testing::U8(version), "1.2");
    EXPECT_TRUE(host.host.errorService->Reports().empty());
}

TEST(CodecLifecycle, TeardownGivesBackEverythingTheCodecTook) {
    PluginHost host;
    const HostBaseline baseline(host);
    {
        VPtr<IVCodecInfo2> codec = host.CreateCodec();
        ASSERT_TRUE(codec);
        ASSERT_EQ(codec->SetLogSink(host.host.logSink.Get()), kVResultOK);
        VPtr<IVInputProperties> input;
        ASSERT_EQ(codec->GetInputProperties(0, 0, input.Put()), kVResultOK);
        EXPECT_FALSE(host.host.hostContext->Registrations().empty());
    }
    baseline.ExpectRestored();
}

TEST(CodecLifecycle, HostWithoutStringServiceFailsWithC0090001AndLeaksNothing) {
    PluginHost host(ReferenceHostOptions{.stringService = false});
    const HostBaseline baseline(host);
    VResult result = 0;
    VPtr<IVCodecInfo2> codec = host.CreateCodec(&result);
    EXPECT_EQ(result, kVResultSettingsUnavailable);
    EXPECT_FALSE(codec);
    baseline.ExpectRestored();
}

TEST(CodecLifecycle, HostWithoutErrorServiceWorksAndSkipsReports) {
    PluginHost host(ReferenceHostOptions{.errorService = false});
    const HostBaseline baseline(host);
    {
        VResult result = 1;
        VPtr<IVCodecInfo2> codec = host.CreateCodec(&result);
        ASSERT_EQ(result, kVResultOK);
        EXPECT_EQ(codec->CheckFeature(), kVResultNotSupported);
        void* out = nullptr;
        EXPECT_EQ(codec->QueryInterface(IVInputProperties::iid, &out), kVResultNoInterface);
        VPtr<IVInputProperties> input;
        ASSERT_EQ(codec->GetInputProperties(0, 0, input.Put()), kVResultOK);
        EXPECT_EQ(input->SetChannelType(9), kVResultBadValue);
    }
    baseline.ExpectRestored();
}

// Initialisation turns a member that it could not create into C0010001 with one
// report, and the codec, released at once, gives back what it had acquired.
struct MissingMember {
    const char* name;
    std::size_t size;
    friend void PrintTo(const MissingMember& member, std::ostream* out) { *out << member.name; }
};

class CodecWithMissingMember : public ::testing::TestWithParam<MissingMember> {};

TEST_P(CodecWithMissingMember, FailsWithC0010001ReportedAndLeaksNothing) {
    PluginHost host;
    const HostBaseline baseline(host);
    IVCodecInfo* codec = nullptr;
    {
        Testing::FailingAllocation failMember(GetParam().size);
        EXPECT_EQ(host.iterator->CreateCodec(0, &codec), kVResultCreationFailed);
        ASSERT_TRUE(failMember.Fired());
    }
    EXPECT_EQ(codec, nullptr);
    EXPECT_EQ(ReportedCodes(host), std::vector<VResult>{kVResultCreationFailed});
    EXPECT_EQ(host.host.errorService->Reports()[0].source, "PCM Audio CodecInfo");
    baseline.ExpectRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Members, CodecWithMissingMember,
    ::testing::Values(MissingMember{"InputDescription", sizeof(CPCMAudioInputProperties)},
                      MissingMember{"PropertyVault", sizeof(CVPropertyVault)},
                      MissingMember{"SettingsContext", sizeof(SettingsContext)}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(CodecLifecycle, LocalisedNameAndPrefixesComeFromTheStringService) {
    PluginHost host;
    std::string error;
    ASSERT_TRUE(
        host.host.stringService->LoadCatalogue("$$$/ORX/Writer/MPEG/MPEG_PCM_Codec=PCM-Ton\n"
                                               "$$$/ORX/PostEncodeCmd/LOG/Error=Fehler: \n"
                                               "$$$/ORX/PostEncodeCmd/LOG/Warning=Warnung: \n",
                                               &error))
        << error;
    VPtr<IVCodecInfo2> codec = host.CreateCodec();
    ASSERT_TRUE(codec);

    UTF16Char name[16] = {};
    std::uint32_t length = 0;
    ASSERT_EQ(codec->GetLocalizedCodecName(name, &length), kVResultOK);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(Testing::U8(name), "PCM-Ton");
    EXPECT_EQ(Testing::U8(CurrentLogPrefix(LogPrefix::Error)), "Fehler: ");
    EXPECT_EQ(Testing::U8(CurrentLogPrefix(LogPrefix::Warning)), "Warnung: ");
}

TEST(CodecLifecycle, OverlongPrefixIsCutToFitItsBufferWithTheTerminator) {
    PluginHost host;
    const std::string longText(300, 'x');
    std::string error;
    ASSERT_TRUE(host.host.stringService->LoadCatalogue(
        "$$$/ORX/PostEncodeCmd/LOG/Error=" + longText + "\n", &error))
        << error;
    VPtr<IVCodecInfo2> codec = host.CreateCodec();
    ASSERT_TRUE(codec);
    EXPECT_EQ(StringUtils::VWLen(CurrentLogPrefix(LogPrefix::Error)), kLogPrefixCapacity - 1);
}

TEST(CodecLifecycle, QueryInterfaceHandsOutEachIdentifierInTurn) {
    PluginHost host;
    VPtr<IVCodecInfo2> codec = host.CreateCodec();
    ASSERT_TRUE(codec);
    IVCodecInfo2* main = codec.Get();
    void* const facet = static_cast<IVCodecOutputProperties*>(&Testing::CodecOf(codec.Get()));
    ASSERT_NE(facet, static_cast<void*>(main));

    struct Row {
        const _VGUID* id;
        void* expected;
    };
    for (const Row& row : {Row{&IVCodecInfo::iid, main}, Row{&IVCodecInfo2::iid, main},
                           Row{&IVCodecOutputProperties::iid, facet}, Row{&IVUnknown::iid, main}}) {
        void* out = nullptr;
        ASSERT_EQ(codec->QueryInterface(*row.id, &out), kVResultOK);
        EXPECT_EQ(out, row.expected);
        EXPECT_EQ(RefCount(main), 2u);
        static_cast<IVUnknown*>(out)->Release();
        EXPECT_EQ(RefCount(main), 1u);
    }
    EXPECT_TRUE(host.host.errorService->Reports().empty());
}

TEST(CodecLifecycle, OutputFacetCountsAgainstTheWholeCodec) {
    PluginHost host;
    VPtr<IVCodecInfo2> codec = host.CreateCodec();
    ASSERT_TRUE(codec);
    VPtr<IVCodecOutputProperties> facet;
    ASSERT_EQ(codec->QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid()), kVResultOK);
    EXPECT_EQ(facet->AddRef(), 3u);
    EXPECT_EQ(codec->Release(), 2u);
    // The facet answers the main identifiers with the main pointer.
    void* out = nullptr;
    ASSERT_EQ(facet->QueryInterface(IVCodecInfo2::iid, &out), kVResultOK);
    EXPECT_EQ(out, static_cast<void*>(codec.Get()));
    static_cast<IVUnknown*>(out)->Release();

    // Dropping the host's main reference leaves the facet keeping the codec alive.
    codec.Reset();
    VOutputFormatRecord record{};
    record.size = sizeof record;
    EXPECT_EQ(facet->GetOutputFormat(&record), kVResultOK);
    EXPECT_EQ(record.sampleRate, 48000u);
    EXPECT_EQ(facet.Detach()->Release(), 0u);
}

TEST(CodecLifecycle, UnknownIdentifierIsReportedAndAnsweredWithNull) {
    PluginHost host;
    VPtr<IVCodecInfo2> codec = host.CreateCodec();
    ASSERT_TRUE(codec);
    const _VGUID nearly = Testing::LastByteOff(IVCodecInfo2::iid);
    for (const _VGUID* id : {&nearly, &IVInputProperties::iid}) {
        void* out = &host;
        EXPECT_EQ(codec->QueryInterface(*id, &out), kVResultNoInterface);
        EXPECT_EQ(out, nullptr);
    }
    const auto reports = host.host.errorService->Reports();
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        EXPECT_EQ(report.code, kVResultNoInterface);
        EXPECT_EQ(report.severity, 2u);
        EXPECT_EQ(report.source, "PCM Audio CodecInfo");
        EXPECT_FALSE(report.hasMessage);
    }
    EXPECT_EQ(RefCount(codec.Get()), 1u);
}

TEST(CodecLifecycle, FacadeThatCannotBeAllocatedGivesNullAndC0010001) {
    PluginHost host;
    VPtr<IVCodecInfo2> codec = host.CreateCodec();
    ASSERT_TRUE(codec);
    void* out = &host;
    {
        Testing::FailingAllocation failFacade;
        EXPECT_EQ(codec->QueryInterface(IVMPEGAdvancedAudioCodec::iid, &out),
                  kVResultCreationFailed);
        EXPECT_TRUE(failFacade.Fired());
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(RefCount(codec.Get()), 1u);
}

// The session's file as teardown leaves it: the samples after 44 bytes of reserved,
// unfilled header space.
TEST(CodecLifecycle, ReleasingDuringASessionClosesTheFileWithoutItsHeader) {
    PluginHost host;
    const Testing::ScratchDirectory scratch("pcmaudio-frame");
    const std::filesystem::path path = scratch.File("unfinished.wav");
    {
        VPtr<IVCodecInfo2> codec = host.CreateCodec();
        ASSERT_TRUE(codec);
        ASSERT_EQ(codec->SetOutputPath(Testing::U16(path.string().c_str()).c_str()), kVResultOK);
        VPtr<IVInputProperties> input;
        ASSERT_EQ(codec->GetInputProperties(0, 0, input.Put()), kVResultOK);
        ASSERT_EQ(input->SetBitsPerSample(16), kVResultOK);
        ASSERT_EQ(input->SetSamplesPerSecond(48000), kVResultOK);
        ASSERT_EQ(codec->StartEncoding(), kVResultOK);
        const std::uint8_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const void* buffers[1] = {samples};
        const std::uint32_t byteCount = sizeof samples;
        ASSERT_EQ(codec->EncodeSamples(0, 0, buffers, &byteCount), kVResultOK);
        ASSERT_TRUE(CodecTestAccess::SessionOpen(Testing::CodecOf(codec.Get())));
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    file.close();
    ASSERT_EQ(bytes.size(), 52u);
    for (std::size_t i = 0; i < 44; ++i) ASSERT_EQ(bytes[i], 0) << "header byte " << i;
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(bytes[44 + i], static_cast<char>(i + 1));
}

}  // namespace
}  // namespace Corvel
