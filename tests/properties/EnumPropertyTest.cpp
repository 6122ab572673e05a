// Enumeration properties: entries, selection, value bytes, state bit 0 and clones.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PropertyTestSupport.h"

namespace Corvel::PropertyTests {
namespace {

struct Option {
    std::uint32_t id;
    const char* text;
};

const std::vector<Option> kSampleSizes = {
    {8, "8 bit"}, {16, "16 bit"}, {20, "20 bit"}, {24, "24 bit"}, {32, "32 bit"}};

class EnumPropertyTest : public ::testing::Test {
protected:
    void Fill(CVEnumProperty* target, const std::vector<Option>& options) {
        for (const Option& option : options) {
            ASSERT_EQ(target->AddEnumString(U(option.text).c_str(), option.id), kVResultOK);
        }
    }

    std::vector<std::uint32_t> Ids(IVEnumProperty* target) {
        std::uint32_t count = 0;
        target->GetEntryCount(&count);
        std::vector<std::uint32_t> ids;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t id = 0, length = 0;
            EXPECT_EQ(target->GetEntryAt(i, &id, nullptr, &length), kVResultOK);
            ids.push_back(id);
        }
        return ids;
    }

    std::uint32_t StateOf(CVProperty* target) {
        std::uint32_t word = 0xFFFFFFFF;
        EXPECT_EQ(target->GetStateFlags(&word), kVResultOK);
        return word;
    }

    std::uint32_t Selected(IVEnumProperty* target) {
        std::uint32_t id = 0;
        EXPECT_EQ(target->GetCurSelId(&id), kVResultOK);
        return id;
    }

    VPtr<CVEnumProperty> property = MakeEnum(13);
};

TEST_F(EnumPropertyTest, ListsEntriesInTheOrderAdded) {
    Fill(property.Get(), kSampleSizes);
    std::uint32_t count = 0;
    ASSERT_EQ(property->GetEntryCount(&count), kVResultOK);
    ASSERT_EQ(count, kSampleSizes.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t id = 0;
        std::uint32_t length = 0;
        ASSERT_EQ(property->GetEntryAt(i, &id, nullptr, &length), kVResultOK);
        EXPECT_EQ(id, kSampleSizes[i].id);
        EXPECT_EQ(length, std::char_traits<char>::length(kSampleSizes[i].text) + 1);
        EXPECT_EQ(EntryTextAt(property.Get(), i), U(kSampleSizes[i].text));
    }
    std::uint32_t id = 77, length = 0;
    EXPECT_EQ(property->GetEntryAt(count, &id, nullptr, &length), kVResultNotFound);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(property->GetEntryAt(0, nullptr, nullptr, &length), kVResultNullPointer);
    EXPECT_EQ(property->GetEntryAt(0, &id, nullptr, nullptr), kVResultNullPointer);
    EXPECT_EQ(property->GetEntryCount(nullptr), kVResultNullPointer);
}

TEST_F(EnumPropertyTest, AddingAnIdAgainReplacesItsTextInPlace) {
    Fill(property.Get(), kSampleSizes);
    ASSERT_EQ(property->SetDirectCurSelById(20), kVResultOK);
    ASSERT_EQ(property->AddEnumString(U("twenty").c_str(), 20), kVResultOK);
    EXPECT_EQ(Ids(property.Get()), (std::vector<std::uint32_t>{8, 16, 20, 24, 32}));
    EXPECT_EQ(EntryTextAt(property.Get(), 2), U("twenty"));
    EXPECT_EQ(EntryTextAt(property.Get(), 3), U("24 bit"));
    EXPECT_EQ(Selected(property.Get()), 20u);
}

TEST_F(EnumPropertyTest, NoSelectionLeavesTheIdAndGivesAnEmptyValue) {
    Fill(property.Get(), kSampleSizes);
    std::uint32_t id = 1234;
    EXPECT_EQ(property->GetCurSelId(&id), kVResultNotFound);
    EXPECT_EQ(id, 1234u);
    std::uint32_t size = 99;
    ASSERT_EQ(property->GetValue(nullptr, &size), kVResultOK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(property->GetCurSelId(nullptr), kVResultNullPointer);
}

TEST_F(EnumPropertyTest, ValueIsTheSelectedIdInFourBytes) {
    Fill(property.Get(), kSampleSizes);
    ASSERT_EQ(property->SetDirectCurSelById(24), kVResultOK);

    std::uint32_t size = 0;
    ASSERT_EQ(property->GetValue(nullptr, &size), kVResultOK);
    ASSERT_EQ(size, 4u);
    std::uint32_t value = 0;
    ASSERT_EQ(property->GetValue(&value, &size), kVResultOK);
    EXPECT_EQ(value, 24u);

    // A buffer declared too small is left alone and the size needed is reported.
    std::uint32_t tooSmall = 0xEEEEEEEE;
    size = 2;
    EXPECT_EQ(property->GetValue(&tooSmall, &size), kVResultBadValue);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(tooSmall, 0xEEEEEEEEu);
    EXPECT_EQ(property->GetValue(nullptr, nullptr), kVResultNullPointer);
}

TEST_F(EnumPropertyTest, SetValueSelectsByIdAndTheEmptyValueClears) {
    Fill(property.Get(), kSampleSizes);
    const std::uint32_t id = 32;
    ASSERT_EQ(property->SetValue(&id, sizeof id), kVResultOK);
    EXPECT_EQ(Selected(property.Get()), 32u);
    EXPECT_EQ(property->SetValue(&id, 3), kVResultBadValue);
    EXPECT_EQ(property->SetValue(nullptr, 4), kVResultNullPointer);
    EXPECT_EQ(Selected(property.Get()), 32u);

    ASSERT_EQ(property->SetValue(nullptr, 0), kVResultOK);
    std::uint32_t size = 99;
    property->GetValue(nullptr, &size);
    EXPECT_EQ(size, 0u);
}

// The three ways to select: the interface's, the library function, and the value bytes.
struct Selector {
    const char* label;
    friend void PrintTo(const Selector& value, std::ostream* out) { *out << value.label; }
    std::function<VResult(CVEnumProperty*, std::uint32_t)> select;
};

const Selector kSelectors[] = {
    {"SetCurSelById",
     [](CVEnumProperty* p, std::uint32_t id) {
         VPtr<IVEnumProperty> asEnum;
         if (p->QueryInterface(IVEnumProperty::iid, asEnum.PutVoid()) != kVResultOK)
             return kVResultFailed;
         return asEnum->SetCurSelById(id);
     }},
    {"SetDirectCurSelById",
     [](CVEnumProperty* p, std::uint32_t id) { return p->SetDirectCurSelById(id); }},
    {"SetValue", [](CVEnumProperty* p, std::uint32_t id) { return p->SetValue(&id, sizeof id); }},
};

class SelectionTest : public EnumPropertyTest, public ::testing::WithParamInterface<Selector> {};

TEST_P(SelectionTest, SelectsAListedIdAndRefusesAnUnlistedOneWithoutChange) {
    const auto& select = GetParam().select;
    EXPECT_EQ(select(property.Get(), 16), kVResultNotFound) << "nothing to select yet";

    Fill(property.Get(), kSampleSizes);
    ASSERT_EQ(select(property.Get(), 20), kVResultOK);
    EXPECT_EQ(Selected(property.Get()), 20u);
    ASSERT_EQ(select(property.Get(), 8), kVResultOK);
    EXPECT_EQ(Selected(property.Get()), 8u);

    EXPECT_EQ(select(property.Get(), 44100), kVResultNotFound);
    EXPECT_EQ(Selected(property.Get()), 8u);
}

INSTANTIATE_TEST_SUITE_P(Paths, SelectionTest, ::testing::ValuesIn(kSelectors),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(EnumPropertyTest, StateBitZeroFollowsWhetherThereIsAnyEntry) {
    EXPECT_EQ(StateOf(property.Get()), kPropertyStateNoEntries);

    property->AddEnumString(U("Stereo").c_str(), 2);
    EXPECT_EQ(StateOf(property.Get()), 0u);
    property->AddEnumString(U("Stereo, again").c_str(), 2);  // replaced, still one entry
    EXPECT_EQ(StateOf(property.Get()), 0u);

    // The other bits are the host's; bit 0 cannot be forced against the entries.
    property->SetStateFlags(kPropertyStateNoEntries | 0x10);
    EXPECT_EQ(StateOf(property.Get()), 0x10u);

    property->RemoveAllEnumStrings();
    EXPECT_EQ(StateOf(property.Get()), 0x10u | kPropertyStateNoEntries);
    property->SetStateFlags(0);
    EXPECT_EQ(StateOf(property.Get()), kPropertyStateNoEntries);

    property->AddEnumString(U("Mono").c_str(), 1);
    EXPECT_EQ(StateOf(property.Get()), 0u);
}

TEST_F(EnumPropertyTest, RemoveAllClearsEntriesAndSelection) {
    Fill(property.Get(), kSampleSizes);
    ASSERT_EQ(property->SetDirectCurSelById(16), kVResultOK);
    ASSERT_EQ(property->RemoveAllEnumStrings(), kVResultOK);

    std::uint32_t count = 99, id = 0, size = 99;
    property->GetEntryCount(&count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(property->GetCurSelId(&id), kVResultNotFound);
    property->GetValue(nullptr, &size);
    EXPECT_EQ(size, 0u);

    // An id that comes back is not selected again by itself.
    Fill(property.Get(), kSampleSizes);
    EXPECT_EQ(property->GetCurSelId(&id), kVResultNotFound);
}

TEST_F(EnumPropertyTest, NullEntryTextIsAnEmptyText) {
    ASSERT_EQ(property->AddEnumString(nullptr, 5), kVResultOK);
    std::uint32_t id = 0, length = 0;
    ASSERT_EQ(property->GetEntryAt(0, &id, nullptr, &length), kVResultOK);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(length, 1u);
}

TEST_F(EnumPropertyTest, CloneCopiesEverythingAndThenGoesItsOwnWay) {
    Fill(property.Get(), kSampleSizes);
    property->SetDirectCurSelById(24);
    property->SetStateFlags(0x20);

    CVProperty* slot = nullptr;
    ASSERT_EQ(property->Clone(&slot), kVResultOK);
    ASSERT_NE(slot, nullptr);
    VPtr<IVEnumProperty> asEnum;
    ASSERT_EQ(slot->QueryInterface(IVEnumProperty::iid, asEnum.PutVoid()), kVResultOK);
    slot->Release();
    auto* copy = static_cast<CVEnumProperty*>(asEnum.Get());

    std::uint32_t id = 0, kind = 0;
    VDataType dataType = 0;
    copy->GetId(&id);
    copy->GetKind(&kind);
    copy->GetDataType(&dataType);
    EXPECT_EQ(id, 13u);
    EXPECT_EQ(kind, kPropertyKindEnumeration);
    EXPECT_EQ(dataType, kVDataTypeEnumeration);
    EXPECT_EQ(NameOf(copy), U("Sample Size"));
    EXPECT_EQ(Ids(copy), Ids(property.Get()));
    EXPECT_EQ(EntryTextAt(copy, 4), U("32 bit"));
    EXPECT_EQ(Selected(copy), 24u);
    EXPECT_EQ(StateOf(copy), 0x20u);

    // Changing the copy leaves the original as it was ...
    copy->SetDirectCurSelById(8);
    copy->AddEnumString(U("sixteen").c_str(), 16);
    copy->AddEnumString(U("64 bit").c_str(), 64);
    EXPECT_EQ(Selected(property.Get()), 24u);
    EXPECT_EQ(Ids(property.Get()), (std::vector<std::uint32_t>{8, 16, 20, 24, 32}));
    EXPECT_EQ(EntryTextAt(property.Get(), 1), U("16 bit"));

    // ... and the other way round.
    property->RemoveAllEnumStrings();
    EXPECT_EQ(Selected(copy), 8u);
    EXPECT_EQ(Ids(copy), (std::vector<std::uint32_t>{8, 16, 20, 24, 32, 64}));
    EXPECT_EQ(StateOf(copy), 0x20u);
    EXPECT_EQ(StateOf(property.Get()), 0x20u | kPropertyStateNoEntries);
}

TEST_F(EnumPropertyTest, CloneOfAnEmptyPropertyIsEmptyAndFlaggedSo) {
    CVProperty* slot = nullptr;
    ASSERT_EQ(property->Clone(&slot), kVResultOK);
    VPtr<CVProperty> copy = VPtr<CVProperty>::Adopt(slot);
    EXPECT_EQ(StateOf(copy.Get()), kPropertyStateNoEntries);
    std::uint32_t size = 99;
    copy->GetValue(nullptr, &size);
    EXPECT_EQ(size, 0u);
}

}  // namespace
}  // namespace Corvel::PropertyTests
