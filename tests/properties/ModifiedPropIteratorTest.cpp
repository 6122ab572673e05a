// The change list: order, kinds, and the references its entries hold.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "PropertyTestSupport.h"

namespace Corvel::PropertyTests {
namespace {

class ChangeListTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::uint32_t i = 0; i < 3; ++i) {
            previous[i] = VPtr<CVProperty>::Adopt(MakeEnum(13 - i).Detach());  // 13, 12, 11
            CVProperty* clone = nullptr;
            ASSERT_EQ(previous[i]->Clone(&clone), kVResultOK);
            changed[i] = VPtr<CVProperty>::Adopt(clone);
        }
    }

    void AddAll(CVModifiedPropIterator& list) {
        for (std::uint32_t i = 0; i < 3; ++i) {
            ASSERT_EQ(list.AddChange(i + 10, previous[i].Get(), changed[i].Get(), kKinds[i]),
                      kVResultOK);
        }
    }

    static constexpr std::array<std::uint32_t, 3> kKinds = {1, 4, 2};
    std::array<VPtr<CVProperty>, 3> previous;
    std::array<VPtr<CVProperty>, 3> changed;
};

TEST_F(ChangeListTest, GivesEntriesBackInInsertionOrderWithReferences) {
    CVModifiedPropIterator list;
    AddAll(list);
    std::uint32_t count = 0;
    ASSERT_EQ(list.GetChangeCount(&count), kVResultOK);
    EXPECT_EQ(count, 3u);

    // Read twice: Reset rewinds without dropping anything.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(list.Reset(), kVResultOK);
        std::uint32_t index = 0;
        CVProperty* before = nullptr;
        CVProperty* after = nullptr;
        std::uint32_t kind = 0;
        while (list.GetChange(index, &before, &after, &kind) == kVResultOK) {
            ASSERT_LT(index, 3u);
            EXPECT_EQ(before, previous[index].Get());
            EXPECT_EQ(after, changed[index].Get());
            EXPECT_EQ(kind, kKinds[index]);
            EXPECT_EQ(RefCount(before), 3u) << "ours, the list's and the caller's";
            EXPECT_EQ(RefCount(after), 3u);
            before->Release();
            after->Release();
            ++index;
        }
        EXPECT_EQ(index, 3u);
        EXPECT_EQ(before, nullptr);
        EXPECT_EQ(after, nullptr);
    }
}

TEST_F(ChangeListTest, DropsItsReferencesWhenDestroyed) {
    auto list = std::make_unique<CVModifiedPropIterator>();
    AddAll(*list);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(RefCount(previous[i].Get()), 2u);
        EXPECT_EQ(RefCount(changed[i].Get()), 2u);
    }
    list.reset();
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(RefCount(previous[i].Get()), 1u);
        EXPECT_EQ(RefCount(changed[i].Get()), 1u);
    }
}

TEST_F(ChangeListTest, RefusesMissingArgumentsWithoutAddingAnything) {
    CVModifiedPropIterator list;
    CVProperty* p = nullptr;
    std::uint32_t kind = 0, count = 99;
    EXPECT_EQ(list.AddChange(0, nullptr, changed[0].Get(), 1), kVResultNullPointer);
    EXPECT_EQ(list.AddChange(0, previous[0].Get(), nullptr, 1), kVResultNullPointer);
    list.GetChangeCount(&count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(RefCount(changed[0].Get()), 1u);
    EXPECT_EQ(RefCount(previous[0].Get()), 1u);
    EXPECT_EQ(list.GetChange(0, &p, &p, &kind), kVResultNotFound);

    AddAll(list);
    EXPECT_EQ(list.GetChange(0, nullptr, &p, &kind), kVResultNullPointer);
    EXPECT_EQ(list.GetChange(0, &p, nullptr, &kind), kVResultNullPointer);
    EXPECT_EQ(list.GetChange(0, &p, &p, nullptr), kVResultNullPointer);
    EXPECT_EQ(list.GetChangeCount(nullptr), kVResultNullPointer);
}

}  // namespace
}  // namespace Corvel::PropertyTests
