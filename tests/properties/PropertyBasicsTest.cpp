// What every property kind shares: identity, texts, kinds, interfaces, state words,
// null arguments, and the integer and group kinds' own values.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "PropertyTestSupport.h"

namespace Corvel::PropertyTests {
namespace {

struct KindCase {
    const char* label;
    friend void PrintTo(const KindCase& value, std::ostream* out) { *out << value.label; }
    std::function<VPtr<CVProperty>()> make;
    std::uint32_t id;
    std::uint32_t parentId;
    std::uint32_t kind;
    VDataType dataType;
    std::uint32_t stateFlags;
    std::uint32_t valueSize;
};

VPtr<CVProperty> Adopt(CVProperty* property) { return VPtr<CVProperty>::Adopt(property); }

const UTF16String kName = U("Basic Audio Settings");
const UTF16String kDescription = U("Basic Audio Settings.");

const KindCase kKindCases[] = {
    {"Group",
     [] {
         return Adopt(new CVGroupProperty(kName.c_str(), kDescription.c_str(), 0, 35, 6, 0, nullptr,
                                          nullptr));
     },
     35, 0, kPropertyKindGroup, kVDataTypeGroup, 0, 0},
    {"Enumeration",
     [] {
         return Adopt(new CVEnumProperty(kName.c_str(), kDescription.c_str(), 35, 12, nullptr,
                                         nullptr, kVDataTypeEnumeration));
     },
     12, 35, kPropertyKindEnumeration, kVDataTypeEnumeration, kPropertyStateNoEntries, 0},
    {"Integer",
     [] {
         return Adopt(new CVIntegerProperty(kName.c_str(), kDescription.c_str(), 35, 13, nullptr,
                                            nullptr, -7));
     },
     13, 35, kPropertyKindInteger, kVDataTypeInteger, 0, 4},
};

class PropertyKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(PropertyKindTest, DescribesItselfAsConstructed) {
    const KindCase& c = GetParam();
    VPtr<CVProperty> property = c.make();
    std::uint32_t id = 0, parentId = 99, kind = 0, state = 99, size = 99;
    VDataType dataType = 0;
    ASSERT_EQ(property->GetId(&id), kVResultOK);
    ASSERT_EQ(property->GetParentId(&parentId), kVResultOK);
    ASSERT_EQ(property->GetKind(&kind), kVResultOK);
    ASSERT_EQ(property->GetDataType(&dataType), kVResultOK);
    ASSERT_EQ(property->GetStateFlags(&state), kVResultOK);
    ASSERT_EQ(property->GetValue(nullptr, &size), kVResultOK);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(parentId, c.parentId);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(dataType, c.dataType);
    EXPECT_EQ(state, c.stateFlags);
    EXPECT_EQ(size, c.valueSize);
    EXPECT_EQ(NameOf(property.Get()), kName);
    EXPECT_EQ(
        ReadText([&](UTF16Char* b, std::uint32_t* l) { return property->GetDescription(b, l); }),
        kDescription);
    EXPECT_EQ(RefCount(property.Get()), 1u);
}

TEST_P(PropertyKindTest, CloneIsAnIndependentCopyWithOneReference) {
    VPtr<CVProperty> original = GetParam().make();
    VPtr<CVProperty> held = GetParam().make();
    CVProperty* slot = held.Get();
    ASSERT_EQ(original->Clone(&slot), kVResultOK);
    VPtr<CVProperty> copy = VPtr<CVProperty>::Adopt(slot);

    ASSERT_NE(copy.Get(), original.Get());
    ASSERT_NE(copy.Get(), held.Get());
    EXPECT_EQ(RefCount(copy.Get()), 1u);
    EXPECT_EQ(RefCount(held.Get()), 1u) << "the reference the slot held is not touched";
    EXPECT_EQ(RefCount(original.Get()), 1u);

    std::uint32_t id = 0, kind = 0;
    copy->GetId(&id);
    copy->GetKind(&kind);
    EXPECT_EQ(id, GetParam().id);
    EXPECT_EQ(kind, GetParam().kind);
    EXPECT_EQ(NameOf(copy.Get()), kName);

    // State words are per object.
    ASSERT_EQ(copy->SetStateFlags(0x40), kVResultOK);
    std::uint32_t originalState = 0;
    original->GetStateFlags(&originalState);
    EXPECT_EQ(originalState, GetParam().stateFlags);
}

TEST_P(PropertyKindTest, EveryMissingOutPointerIsRefused) {
    VPtr<CVProperty> property = GetParam().make();
    UTF16Char buffer[64];
    const std::array<std::function<VResult()>, 9> calls = {
        [&] { return property->GetName(buffer, nullptr); },
        [&] { return property->GetDescription(buffer, nullptr); },
        [&] { return property->GetId(nullptr); },
        [&] { return property->GetParentId(nullptr); },
        [&] { return property->GetKind(nullptr); },
        [&] { return property->GetDataType(nullptr); },
        [&] { return property->GetValue(buffer, nullptr); },
        [&] { return property->GetStateFlags(nullptr); },
        [&] { return property->Clone(nullptr); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i](), kVResultNullPointer) << "call " << i;
    }
}

TEST_P(PropertyKindTest, StateWordKeepsTheBitsSetOnIt) {
    VPtr<CVProperty> property = GetParam().make();
    ASSERT_EQ(property->SetStateFlags(0x6), kVResultOK);
    std::uint32_t state = 0;
    property->GetStateFlags(&state);
    // Bit 0 stays the library's: it reports the enumeration's lack of entries.
    EXPECT_EQ(state, 0x6u | GetParam().stateFlags);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PropertyKindTest, ::testing::ValuesIn(kKindCases),
                         [](const auto& p) { return std::string(p.param.label); });

// --- Interfaces -----------------------------------------------------------------------

constexpr _VGUID WithLastByteChanged(_VGUID id) {
    id.data4[7] ^= 0x01;
    return id;
}

struct InterfaceCase {
    const char* label;
    friend void PrintTo(const InterfaceCase& value, std::ostream* out) { *out << value.label; }
    std::uint32_t kind;  // which property to ask
    const _VGUID* iid;
    bool answered;
};

constexpr _VGUID kUnknownId = WithLastByteChanged(IVEnumProperty::iid);

const InterfaceCase kInterfaceCases[] = {
    {"EnumAsEnum", kPropertyKindEnumeration, &IVEnumProperty::iid, true},
    {"EnumAsProperty", kPropertyKindEnumeration, &CVProperty::iid, true},
    {"EnumAsUnknown", kPropertyKindEnumeration, &IVUnknown::iid, true},
    {"EnumAsInteger", kPropertyKindEnumeration, &IVIntegerValue::iid, false},
    {"EnumAsNearMiss", kPropertyKindEnumeration, &kUnknownId, false},
    {"IntegerAsInteger", kPropertyKindInteger, &IVIntegerValue::iid, true},
    {"IntegerAsProperty", kPropertyKindInteger, &CVProperty::iid, true},
    {"IntegerAsUnknown", kPropertyKindInteger, &IVUnknown::iid, true},
    {"IntegerAsEnum", kPropertyKindInteger, &IVEnumProperty::iid, false},
    {"GroupAsProperty", kPropertyKindGroup, &CVProperty::iid, true},
    {"GroupAsUnknown", kPropertyKindGroup, &IVUnknown::iid, true},
    {"GroupAsEnum", kPropertyKindGroup, &IVEnumProperty::iid, false},
    {"GroupAsInteger", kPropertyKindGroup, &IVIntegerValue::iid, false},
    {"VaultAsVault", 0, &IVPropertyVault::iid, true},
    {"VaultAsUnknown", 0, &IVUnknown::iid, true},
    {"VaultAsProperty", 0, &CVProperty::iid, false},
};

class InterfaceTest : public ::testing::TestWithParam<InterfaceCase> {};

// Every interface of these objects is a single-inheritance base, so the object's
// address is the interface's address whatever it is asked for.
TEST_P(InterfaceTest, HandsOutTheObjectItselfOrRefusesWithNull) {
    const InterfaceCase& c = GetParam();
    VPtr<IVUnknown> object;
    switch (c.kind) {
    case kPropertyKindEnumeration: object = VPtr<IVUnknown>::Adopt(MakeEnum(12).Detach()); break;
    case kPropertyKindInteger:
        object = VPtr<IVUnknown>::Adopt(
            new CVIntegerProperty(nullptr, nullptr, 35, 13, nullptr, nullptr, 0));
        break;
    case kPropertyKindGroup:
        object = VPtr<IVUnknown>::Adopt(
            new CVGroupProperty(nullptr, nullptr, 0, 35, 6, 0, nullptr, nullptr));
        break;
    default: object = VPtr<IVUnknown>::Adopt(new CVPropertyVault(nullptr)); break;
    }
    void* out = &object;  // anything but null, to see it overwritten
    const VResult result = object->QueryInterface(*c.iid, &out);
    if (c.answered) {
        ASSERT_EQ(result, kVResultOK);
        EXPECT_EQ(out, static_cast<void*>(object.Get()));
        EXPECT_EQ(RefCount(object.Get()), 2u);
        static_cast<IVUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(result, kVResultNoInterface);
        EXPECT_EQ(result, 0x400D0001u);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(RefCount(object.Get()), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Interfaces, InterfaceTest, ::testing::ValuesIn(kInterfaceCases),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(EnumInterface, IsTheLibraryObjectOnWhichItsFunctionsAreCalled) {
    VPtr<CVEnumProperty> property = MakeEnum(13);
    VPtr<IVEnumProperty> asEnum;
    ASSERT_EQ(property->QueryInterface(IVEnumProperty::iid, asEnum.PutVoid()), kVResultOK);
    auto* library = static_cast<CVEnumProperty*>(asEnum.Get());
    const UTF16String text = U("16 bit");
    ASSERT_EQ(library->AddEnumString(text.c_str(), 16), kVResultOK);
    ASSERT_EQ(library->SetDirectCurSelById(16), kVResultOK);
    std::uint32_t selected = 0;
    ASSERT_EQ(property->GetCurSelId(&selected), kVResultOK);
    EXPECT_EQ(selected, 16u);
}

// --- Texts ----------------------------------------------------------------------------

TEST(PropertyText, LengthCountsTheTerminatorAndASmallBufferIsNeverOverrun) {
    const UTF16String name = U("Frequency");  // 9 characters
    const UTF16String none;
    VPtr<CVEnumProperty> property = MakeObject<CVEnumProperty>(
        name.c_str(), nullptr, 35u, 14u, nullptr, nullptr, kVDataTypeEnumeration);

    std::uint32_t length = 0;
    ASSERT_EQ(property->GetName(nullptr, &length), kVResultOK);
    EXPECT_EQ(length, 10u);

    std::array<UTF16Char, 16> buffer;
    buffer.fill(0xAAAA);
    length = 10;
    ASSERT_EQ(property->GetName(buffer.data(), &length), kVResultOK);
    EXPECT_EQ(UTF16String(buffer.data()), name);
    EXPECT_EQ(buffer[10], 0xAAAA);

    buffer.fill(0xAAAA);
    length = 4;
    EXPECT_EQ(property->GetName(buffer.data(), &length), kVResultBadValue);
    EXPECT_EQ(length, 10u) << "the caller learns the size it needs";
    EXPECT_EQ(UTF16String(buffer.data()), U("Fre"));
    EXPECT_EQ(buffer[4], 0xAAAA);

    // A null description was taken as empty: just the terminator.
    ASSERT_EQ(property->GetDescription(nullptr, &length), kVResultOK);
    EXPECT_EQ(length, 1u);
}

TEST(PropertyText, TextsAreCopiedAtConstruction) {
    UTF16String name = U("Output Channels");
    VPtr<CVEnumProperty> property = MakeObject<CVEnumProperty>(
        name.c_str(), name.c_str(), 35u, 12u, nullptr, nullptr, kVDataTypeEnumeration);
    name.assign(name.size(), 'x');
    EXPECT_EQ(NameOf(property.Get()), U("Output Channels"));
}

// --- Integer and group values ---------------------------------------------------------

TEST(IntegerProperty, ValueThroughTheIntegerInterfaceAndAsBytes) {
    VPtr<CVIntegerProperty> property =
        MakeObject<CVIntegerProperty>(nullptr, nullptr, 35u, 13u, nullptr, nullptr, 24);
    VPtr<IVIntegerValue> integer;
    ASSERT_EQ(property->QueryInterface(IVIntegerValue::iid, integer.PutVoid()), kVResultOK);

    std::int32_t value = 0;
    ASSERT_EQ(integer->GetIntValue(&value), kVResultOK);
    EXPECT_EQ(value, 24);
    EXPECT_EQ(integer->GetIntValue(nullptr), kVResultNullPointer);

    ASSERT_EQ(integer->SetIntValue(-20), kVResultOK);
    std::int32_t bytes = 0;
    std::uint32_t size = sizeof bytes;
    ASSERT_EQ(property->GetValue(&bytes, &size), kVResultOK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(bytes, -20);

    const std::int32_t written = 32;
    ASSERT_EQ(property->SetValue(&written, sizeof written), kVResultOK);
    integer->GetIntValue(&value);
    EXPECT_EQ(value, 32);
    EXPECT_EQ(property->SetValue(&written, 2), kVResultBadValue);
    EXPECT_EQ(property->SetValue(nullptr, 4), kVResultNullPointer);

    // A clone carries the value and then goes its own way.
    CVProperty* slot = nullptr;
    ASSERT_EQ(property->Clone(&slot), kVResultOK);
    VPtr<CVIntegerProperty> copy =
        VPtr<CVIntegerProperty>::Adopt(static_cast<CVIntegerProperty*>(slot));
    copy->SetIntValue(8);
    integer->GetIntValue(&value);
    EXPECT_EQ(value, 32);
    copy->GetIntValue(&value);
    EXPECT_EQ(value, 8);
}

TEST(GroupProperty, HasNoValueAndKeepsItsNumbers) {
    VPtr<CVGroupProperty> group =
        MakeObject<CVGroupProperty>(nullptr, nullptr, 0u, 35u, 6u, 0u, nullptr, nullptr);
    std::uint32_t size = 99;
    std::uint32_t buffer = 0xFFFFFFFF;
    ASSERT_EQ(group->GetValue(&buffer, &size), kVResultOK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer, 0xFFFFFFFFu);
    EXPECT_EQ(group->SetValue(nullptr, 0), kVResultOK);
    EXPECT_EQ(group->SetValue(&buffer, 4), kVResultNotSupported);
    EXPECT_EQ(group->DisplayOrder(), 6u);
}

}  // namespace
}  // namespace Corvel::PropertyTests
