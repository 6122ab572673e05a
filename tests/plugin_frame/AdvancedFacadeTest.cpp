#include <gtest/gtest.h>

#include <string>

#include "FrameTestSupport.h"
#include "PluginHost.h"
#include "advanced/CodecAdvanced.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"

namespace Corvel {
namespace {

using Testing::RefCount;

VPtr<IVMPEGAdvancedAudioCodec> FacadeOf(IVCodecInfo2* codec) {
    VPtr<IVMPEGAdvancedAudioCodec> facade;
    EXPECT_EQ(codec->QueryInterface(IVMPEGAdvancedAudioCodec::iid, facade.PutVoid()), kVResultOK);
    return facade;
}

class AdvancedFacade : public ::testing::Test {
protected:
    void SetUp() override {
        codec = host.CreateCodec();
        ASSERT_TRUE(codec);
        host.host.errorService->Clear();
    }
    Testing::PluginHost host;
    VPtr<IVCodecInfo2> codec;
};

TEST_F(AdvancedFacade, EveryQueryMakesANewFacadeHoldingTheCodec) {
    const std::uint32_t managerBefore = RefCount(host.host.servicesManager.Get());
    VPtr<IVMPEGAdvancedAudioCodec> first = FacadeOf(codec.Get());
    VPtr<IVMPEGAdvancedAudioCodec> second = FacadeOf(codec.Get());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(RefCount(first.Get()), 1u);
    EXPECT_EQ(RefCount(second.Get()), 1u);
    EXPECT_EQ(RefCount(codec.Get()), 3u);
    EXPECT_EQ(RefCount(host.host.servicesManager.Get()), managerBefore + 2);
    first.Reset();
    second.Reset();
    EXPECT_EQ(RefCount(codec.Get()), 1u);
    EXPECT_EQ(RefCount(host.host.servicesManager.Get()), managerBefore);
}

TEST_F(AdvancedFacade, KeepsTheCodecAliveAfterTheHostDropsIt) {
    VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(codec.Get());
    codec.Reset();
    host.iterator.Reset();

    bool flag = false;
    EXPECT_EQ(facade->GetAdvancedFlag(&flag), kVResultOK);
    EXPECT_TRUE(flag);
    const UTF16String path = Testing::U16("/tmp/take1.mpa");
    EXPECT_EQ(facade->SetOutputPathOverride(path.c_str()), kVResultOK);
    std::uint32_t length = 0;
    EXPECT_EQ(facade->GetOutputPathOverride(nullptr, &length), kVResultOK);
    EXPECT_EQ(length, path.size() + 1);
    UTF16String read(length, 0);
    EXPECT_EQ(facade->GetOutputPathOverride(read.data(), &length), kVResultOK);
    EXPECT_EQ(Testing::U8(read.c_str()), "/tmp/take1.mpa");
    EXPECT_FALSE(host.host.hostContext->Registrations().empty());

    // The facade's last release tears the codec down with it.
    facade.Reset();
    EXPECT_TRUE(host.host.hostContext->Registrations().empty());
    // Only the host's own reference to its manager is left.
    EXPECT_EQ(RefCount(host.host.servicesManager.Get()), 1u);
}

TEST_F(AdvancedFacade, AnswersOnlyItsOwnIdentifiersAndReportsNothing) {
    VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(codec.Get());
    for (const _VGUID* id : {&IVMPEGAdvancedAudioCodec::iid, &IVUnknown::iid}) {
        void* out = nullptr;
        ASSERT_EQ(facade->QueryInterface(*id, &out), kVResultOK);
        EXPECT_EQ(out, static_cast<void*>(facade.Get()));
        EXPECT_EQ(RefCount(facade.Get()), 2u);
        static_cast<IVUnknown*>(out)->Release();
    }
    const _VGUID nearly = Testing::LastByteOff(IVMPEGAdvancedAudioCodec::iid);
    for (const _VGUID* id :
         {&IVCodecInfo::iid, &IVCodecInfo2::iid, &IVCodecOutputProperties::iid, &nearly}) {
        void* out = &host;
        EXPECT_EQ(facade->QueryInterface(*id, &out), kVResultNoInterface);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_TRUE(host.host.errorService->Reports().empty());
    EXPECT_EQ(RefCount(codec.Get()), 2u);
}

TEST_F(AdvancedFacade, ForwardsResultsUnchanged) {
    VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(codec.Get());
    int argument = 0;
    EXPECT_EQ(facade->Reserved7(&argument), kVResultNotSupported);
    EXPECT_EQ(facade->Reserved8(nullptr), kVResultNotSupported);
    EXPECT_TRUE(host.host.errorService->Reports().empty());

    EXPECT_EQ(facade->GetAdvancedFlag(nullptr), kVResultFailed);
    const auto reports = host.host.errorService->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, kVResultFailed);
    EXPECT_EQ(reports[0].source, "PCM Audio CodecInfo");

    EXPECT_EQ(facade->SetOutputPathOverride(nullptr), kVResultNullPointer);
    EXPECT_EQ(facade->GetOutputPathOverride(nullptr, nullptr), kVResultFailed);
    // A path is set and no override: the facade answers the codec's override, empty,
    // not the path in force.
    ASSERT_EQ(codec->SetOutputPath(Testing::U16("take1").c_str()), kVResultOK);
    std::uint32_t length = 42;
    EXPECT_EQ(facade->GetOutputPathOverride(nullptr, &length), kVResultOK);
    EXPECT_EQ(length, 0u);
}

TEST(AdvancedFacadeWithoutCodec, EveryForwardAnswers4005000A) {
    VPtr<CPCMAudioCodecAdvanced> facade = MakeObject<CPCMAudioCodecAdvanced>(nullptr, nullptr);
    bool flag = false;
    std::uint32_t length = 0;
    const UTF16String path = Testing::U16("x.wav");
    EXPECT_EQ(facade->SetOutputPathOverride(path.c_str()), kVResultNoCodec);
    EXPECT_EQ(facade->GetOutputPathOverride(nullptr, &length), kVResultNoCodec);
    EXPECT_EQ(facade->GetAdvancedFlag(&flag), kVResultNoCodec);
    EXPECT_EQ(facade->Reserved7(nullptr), kVResultNoCodec);
    EXPECT_EQ(facade->Reserved8(nullptr), kVResultNoCodec);
    EXPECT_FALSE(flag);
    EXPECT_EQ(facade->AddRef(), 2u);
    EXPECT_EQ(facade->Release(), 1u);
}

}  // namespace
}  // namespace Corvel
