// The stand-in settings source that tests, the fuzzer and the validator hand to codecs.
#include <gtest/gtest.h>

#include "orxproperties/Properties.h"
#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

std::uint32_t CountOf(CVPropertyVault* vault) {
    vault->AddRef();
    return vault->Release();
}

// The caller of GetPropertyVault owns the reference it receives; the source keeps its own
// for as long as it lives, and answers its result whether or not it has a vault.
TEST(SettingsSourceTest, HandsOutItsVaultWithAReferenceAndItsResult) {
    auto vault = MakeObject<CVPropertyVault>(nullptr);
    auto source = MakeObject<SettingsSource>(vault.Get(), kVResultFailed);
    const std::uint32_t held = CountOf(vault.Get());

    CVPropertyVault* out = nullptr;
    EXPECT_EQ(source->GetPropertyVault(3, &out), kVResultFailed);
    EXPECT_EQ(out, vault.Get());
    EXPECT_EQ(CountOf(vault.Get()), held + 1);
    out->Release();

    source.Reset();
    EXPECT_EQ(CountOf(vault.Get()), held - 1) << "the source kept its reference";
}

TEST(SettingsSourceTest, RecordsHowItWasCalled) {
    auto empty = MakeObject<SettingsSource>(nullptr, kVResultNotFound);
    CVPropertyVault* out = reinterpret_cast<CVPropertyVault*>(&out);  // not null on entry
    EXPECT_EQ(empty->GetPropertyVault(0, &out), kVResultNotFound);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(empty->GetPropertyVault(7, nullptr), kVResultNullPointer);
    EXPECT_EQ(empty->GetPropertyVault(0, &out), kVResultNotFound);

    const auto calls = empty->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].selector, 0u);
    EXPECT_TRUE(calls[0].outGiven);
    EXPECT_FALSE(calls[0].outStartedNull);
    EXPECT_EQ(calls[1].selector, 7u);
    EXPECT_FALSE(calls[1].outGiven);
    EXPECT_TRUE(calls[2].outStartedNull);
}

}  // namespace
}  // namespace Corvel::Runtime
