// The vault: order, lookup, replacement, removal, version text, and the references it
// holds on its properties.
#include <gtest/gtest.h>

#include <array>

#include "PropertyTestSupport.h"

namespace Corvel::PropertyTests {
namespace {

// A vault holding a group (35) and three settings (12, 13, 14), as the codec fills it.
class PropertyVaultTest : public ::testing::Test {
protected:
    // Leaves ids 35, 12, 13 and 14 at positions 0 to 3, each property with two references: one in
    // the array and one in the vault. The tests' expected counts build on this.
    void SetUp() override {
        properties[0] = VPtr<CVProperty>::Adopt(
            new CVGroupProperty(nullptr, nullptr, 0, 35, 6, 0, nullptr, nullptr));
        for (std::uint32_t i = 1; i < 4; ++i) {
            // Detach gives up the enum pointer's reference and Adopt takes it over as a base
            // pointer, so the count stays at 1 through the conversion.
            properties[i] = VPtr<CVProperty>::Adopt(MakeEnum(11 + i).Detach());
        }
        for (auto& property : properties) ASSERT_EQ(vault->AddProperty(property.Get()), kVResultOK);
    }

    VPtr<CVPropertyVault> vault = MakeObject<CVPropertyVault>(nullptr);
    // These references keep the properties alive after the vault lets go, so a test can still read
    // their counts.
    std::array<VPtr<CVProperty>, 4> properties;
};

TEST_F(PropertyVaultTest, KeepsPropertiesInTheOrderAddedWithAReferenceEach) {
    std::uint32_t count = 0;
    ASSERT_EQ(vault->GetPropertyCount(&count), kVResultOK);
    EXPECT_EQ(count, 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(RefCount(properties[i].Get()), 2u) << "ours and the vault's";
        CVProperty* got = nullptr;
        ASSERT_EQ(vault->GetPropertyAt(i, &got), kVResultOK);
        EXPECT_EQ(got, properties[i].Get());
        EXPECT_EQ(RefCount(got), 3u) << "the caller's own reference";
        // Gives back the reference GetPropertyAt added; without this the property would never be
        // destroyed.
        got->Release();
    }
    // Starts non-null, so the null check below proves that the failed call cleared it. Index 4 is
    // the first one past the end.
    CVProperty* past = properties[0].Get();
    EXPECT_EQ(vault->GetPropertyAt(4, &past), kVResultNotFound);
    EXPECT_EQ(past, nullptr);
    EXPECT_EQ(vault->GetPropertyAt(0, nullptr), kVResultNullPointer);
    EXPECT_EQ(vault->GetPropertyCount(nullptr), kVResultNullPointer);
    EXPECT_EQ(vault->AddProperty(nullptr), kVResultNullPointer);
}

struct FindCase {
    std::uint32_t id;
    VResult result;
    // Compared only when the lookup succeeds, so the 0 given for id 406 is never checked.
    std::uint32_t position;

    // The suite's name generator prints through this function, so the output must be unique and
    // valid in a test name, such as Id35.
    friend void PrintTo(const FindCase& value, std::ostream* out) { *out << "Id" << value.id; }
};

class VaultFindTest : public PropertyVaultTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(VaultFindTest, FindsByIdWithPosition) {
    const FindCase& c = GetParam();
    CVProperty* found = properties[0].Get();
    // 99 is no valid position here, so a match proves that the call wrote the value.
    std::uint32_t position = 99;
    ASSERT_EQ(vault->FindProperty(c.id, &found, &position), c.result);
    if (c.result != kVResultOK) {
        EXPECT_EQ(found, nullptr);
        return;
    }
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(found, properties[c.position].Get());
    EXPECT_EQ(RefCount(found), 3u);
    found->Release();
}

INSTANTIATE_TEST_SUITE_P(Ids, VaultFindTest,
                         ::testing::Values(FindCase{35, kVResultOK, 0}, FindCase{12, kVResultOK, 1},
                                           FindCase{13, kVResultOK, 2}, FindCase{14, kVResultOK, 3},
                                           FindCase{406, kVResultNotFound, 0}),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

// Id 12 is in the vault, so the refusals come from the missing pointers and not from a failed
// search.
TEST_F(PropertyVaultTest, FindRefusesMissingOutPointers) {
    CVProperty* found = nullptr;
    std::uint32_t position = 0;
    EXPECT_EQ(vault->FindProperty(12, nullptr, &position), kVResultNullPointer);
    EXPECT_EQ(vault->FindProperty(12, &found, nullptr), kVResultNullPointer);
}

TEST_F(PropertyVaultTest, ReplaceMovesTheReferenceFromOldToNew) {
    // Has the same id as the property at position 2, so the lookup below can tell old from new
    // only by address.
    VPtr<CVEnumProperty> replacement = MakeEnum(13, "Copy");
    ASSERT_EQ(vault->ReplacePropertyAt(2, replacement.Get()), kVResultOK);
    // Only the array's reference is left, since the vault released its own.
    EXPECT_EQ(RefCount(properties[2].Get()), 1u);
    EXPECT_EQ(RefCount(replacement.Get()), 2u);

    CVProperty* found = nullptr;
    std::uint32_t position = 0;
    ASSERT_EQ(vault->FindProperty(13, &found, &position), kVResultOK);
    EXPECT_EQ(found, static_cast<CVProperty*>(replacement.Get()));
    EXPECT_EQ(position, 2u);
    found->Release();

    // Replacing a property with itself keeps exactly the vault's one reference.
    ASSERT_EQ(vault->ReplacePropertyAt(2, replacement.Get()), kVResultOK);
    // The test's own reference keeps the object alive throughout, so this checks the final count,
    // not the order in which the vault adds and releases.
    EXPECT_EQ(RefCount(replacement.Get()), 2u);

    // properties[2] left the vault above, so a count still at 1 shows that the refused call took
    // no reference.
    EXPECT_EQ(vault->ReplacePropertyAt(4, properties[2].Get()), kVResultNotFound);
    EXPECT_EQ(RefCount(properties[2].Get()), 1u);
    EXPECT_EQ(vault->ReplacePropertyAt(0, nullptr), kVResultNullPointer);
}

TEST_F(PropertyVaultTest, RemoveAllReleasesEveryProperty) {
    ASSERT_EQ(vault->RemoveAllProperties(), kVResultOK);
    std::uint32_t count = 99;
    vault->GetPropertyCount(&count);
    EXPECT_EQ(count, 0u);
    for (auto& property : properties) EXPECT_EQ(RefCount(property.Get()), 1u);
    // Adding again after the removal shows that an emptied vault remains usable.
    ASSERT_EQ(vault->AddProperty(properties[1].Get()), kVResultOK);
    vault->GetPropertyCount(&count);
    EXPECT_EQ(count, 1u);
}

TEST(PropertyVault, VersionTextStartsEmptyAndIsCopied) {
    VPtr<CVPropertyVault> vault = MakeObject<CVPropertyVault>(nullptr);
    std::uint32_t length = 0;
    ASSERT_EQ(vault->GetVersion(nullptr, &length), kVResultOK);
    // An empty text still needs room for its terminator, hence 1 and not 0.
    EXPECT_EQ(length, 1u);

    UTF16String version = U("1.2");
    ASSERT_EQ(vault->SetVersion(version.c_str()), kVResultOK);
    // Changes the caller's buffer after the call; reading back "1.2" rather than "9.2" shows that
    // the vault holds its own copy.
    version[0] = '9';
    EXPECT_EQ(ReadText([&](UTF16Char* b, std::uint32_t* l) { return vault->GetVersion(b, l); }),
              U("1.2"));
    EXPECT_EQ(vault->SetVersion(nullptr), kVResultNullPointer);
    EXPECT_EQ(vault->GetVersion(nullptr, nullptr), kVResultNullPointer);
}

TEST(PropertyVault, EachPropertyIsDestroyedExactlyOnceWithTheVault) {
    std::atomic<int> destroyed{0};
    // Raw pointers are used here so that the count returned by each Release can be checked
    // directly.
    CVPropertyVault* vault = new CVPropertyVault(nullptr);
    auto* first = new TrackedProperty(12, &destroyed);
    auto* second = new TrackedProperty(13, &destroyed);
    vault->AddProperty(first);
    vault->AddProperty(second);
    vault->AddProperty(second);  // twice: two references of the vault's
    CVProperty* extra = nullptr;
    // The first property now has three references: its creator's, the vault's and this one. The
    // second also has three: its creator's and two from being added twice.
    ASSERT_EQ(vault->GetPropertyAt(0, &extra), kVResultOK);

    EXPECT_EQ(first->Release(), 2u);   // the vault's and the extra one
    EXPECT_EQ(second->Release(), 2u);  // the vault's two
    EXPECT_EQ(destroyed.load(), 0);

    // Destroying the vault takes the first property from 2 to 1 and the second from 2 to 0, so
    // just one destructor runs.
    EXPECT_EQ(vault->Release(), 0u);
    EXPECT_EQ(destroyed.load(), 1) << "second, whose last references were the vault's";
    // extra points to the first property and holds its last reference, so this call destroys it.
    EXPECT_EQ(extra->Release(), 0u);
    EXPECT_EQ(destroyed.load(), 2);
}

}  // namespace
}  // namespace Corvel::PropertyTests
