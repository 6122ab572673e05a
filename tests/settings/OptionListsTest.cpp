/*
 * Checks which options the channel (12), sample size (13) and sample rate (14) lists offer for a
 * target format, and how they and the codec's settings keep in step. It works from the outside in:
 * whole codecs that are built or switched to a format, then single update operations on one
 * property, then the walk that applies those operations across a vault. The later parts share a
 * context whose pointers lead to setting values owned by the fixture, so values are stored first,
 * an operation runs, and the same values are read back.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "settings/OptionLists.h"
#include "settings/SettingsBuild.h"

namespace Corvel {
namespace {

using namespace SettingsTests;

using Ids = std::vector<std::uint32_t>;

const Ids kEverySize = {8, 16, 20, 24, 32};
// Lists are compared as vectors, so the ascending order here is part of what is checked, not just
// the membership.
const Ids kEveryRate = {8000, 11000, 11025, 16000, 22000, 22050, 32000, 44000, 44100, 48000, 96000};

// Texts are looked up by id, so an id added to a format's list needs a text here too, or the
// lookup throws.
const std::map<std::uint32_t, std::string> kChannelTexts = {{1, "Mono"}, {2, "Stereo"}};
const std::map<std::uint32_t, std::string> kSizeTexts = {
    {8, "8 bit"}, {16, "16 bit"}, {20, "20 bit"}, {24, "24 bit"}, {32, "32 bit"}};
const std::map<std::uint32_t, std::string> kRateTexts = {
    {8000, "8 kHz"},     {11000, "11 kHz"},    {11025, "11.025 kHz"}, {16000, "16 kHz"},
    {22000, "22 kHz"},   {22050, "22.05 kHz"}, {32000, "32 kHz"},     {44000, "44 kHz"},
    {44100, "44.1 kHz"}, {48000, "48 kHz"},    {96000, "96 kHz"}};

struct FormatLists {
    std::uint32_t targetFormat;
    Ids channels;
    Ids sampleSizes;
    // Building and updating have separate rate lists because they differ for formats 0 and 2: a
    // build offers 48000 alone, an update 48000 and 96000.
    Ids buildRates;
    Ids updateRates;

    friend void PrintTo(const FormatLists& value, std::ostream* out) {
        *out << "target format " << value.targetFormat;
    }
};

const FormatLists kListsByFormat[] = {
    {0, {1, 2}, {16}, {48000}, {48000, 96000}},
    {1, {}, {}, {}, {}},
    {2, {1, 2}, {16}, {48000}, {48000, 96000}},
    {3, {}, {}, {}, {}},
    {4, {2}, {16}, {48000}, {48000}},
    {5, {1, 2}, kEverySize, kEveryRate, kEveryRate},
    {7, {1, 2}, kEverySize, kEveryRate, kEveryRate},
    {8, {2}, {16}, {48000}, {48000}},
    {9, {2}, {16}, {48000}, {48000}},
    {26, {2}, {16}, {48000}, {48000}},
    {27, {2}, {16}, {48000}, {48000}},
    {30, {1, 2}, kEverySize, kEveryRate, kEveryRate},
};

// Every list of a fresh codec offers its default, and with the default settings the
// default is what ends selected; an empty list has no selection.
void ExpectList(CodecUnderTest& codec, std::uint32_t propertyId, const Ids& ids,
                const std::map<std::uint32_t, std::string>& texts, std::uint32_t defaultValue) {
    // The helper runs three times per test, so the trace tells which property a failure belongs
    // to.
    SCOPED_TRACE("property " + std::to_string(propertyId));
    const PropertySnapshot property = codec.Property(propertyId);
    std::vector<std::string> expectedTexts;
    for (const std::uint32_t id : ids) expectedTexts.push_back(texts.at(id));
    EXPECT_EQ(property.entryIds, ids);
    EXPECT_EQ(property.entryTexts, expectedTexts);
    // An empty list must have no selection at all; a leftover default would fail here.
    EXPECT_EQ(property.selection, ids.empty() ? std::nullopt : std::optional(defaultValue));
}

class OptionListsPerFormat : public ::testing::TestWithParam<FormatLists> {};

TEST_P(OptionListsPerFormat, BuildCreatesTheBuildLists) {
    const FormatLists& lists = GetParam();
    CodecUnderTest codec;
    // Stores the format directly, without a change notification, so the lists checked below come
    // from the build and not from an update.
    CodecTestAccess::SetTargetFormat(codec.Object(), lists.targetFormat);
    ASSERT_EQ(BuildSettings(codec.Object(), nullptr), kVResultOK);

    ExpectList(codec, 12, lists.channels, kChannelTexts, 2);
    ExpectList(codec, 13, lists.sampleSizes, kSizeTexts, 16);
    ExpectList(codec, 14, lists.buildRates, kRateTexts, 48000);
}

TEST_P(OptionListsPerFormat, TargetFormatChangeRebuildsTheUpdateLists) {
    const FormatLists& lists = GetParam();
    CodecUnderTest codec;
    // In the row for format 4 the previous and proposed formats are the same. Its build and update
    // lists are equal, so the row holds whether or not a rebuild takes place.
    ASSERT_EQ(ProposeTargetFormat(codec.Host(), 4, lists.targetFormat, kPropertyChangeApply),
              kVResultOK);

    ExpectList(codec, 12, lists.channels, kChannelTexts, 2);
    ExpectList(codec, 13, lists.sampleSizes, kSizeTexts, 16);
    ExpectList(codec, 14, lists.updateRates, kRateTexts, 48000);
    EXPECT_EQ(CodecTestAccess::TargetFormat(codec.Object()), lists.targetFormat);
}

INSTANTIATE_TEST_SUITE_P(EveryTargetFormat, OptionListsPerFormat,
                         ::testing::ValuesIn(kListsByFormat), [](const auto& row) {
                             // The number is the only thing that tells the test names apart, so a
                             // format may appear in just one row.
                             return "Format" + std::to_string(row.param.targetFormat);
                         });

// --- Update operations on a single property -------------------------------------------

struct Values {
    std::uint32_t channelCount;
    std::uint32_t sampleSize;
    std::uint32_t sampleRate;
    // Comparison and the stream operator below let one EXPECT_EQ check three settings at once and
    // print them readably when they differ.
    bool operator==(const Values&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Values& v) {
    return out << "{channels " << v.channelCount << ", size " << v.sampleSize << ", rate "
               << v.sampleRate << "}";
}

// Picks the class of property an operation is given. A group offers neither the enumeration nor
// the integer interface and so provokes the missing-interface result.
enum class Shape { Enumeration, Integer, Group };

struct UpdateCase {
    const char* name;
    friend void PrintTo(const UpdateCase& value, std::ostream* out) { *out << value.name; }
    // The function under test, called directly with the property, so no vault and no lookup by id
    // is involved.
    UpdateOperation operation;
    Shape shape;
    Ids offered;                          // enumeration: its entries before the call
    std::optional<std::uint32_t> chosen;  // enumeration: selection; integer: value
    std::uint32_t targetFormat;
    // Modes 1 and 3 rebuild the list for the target format and select the current setting in it.
    // Mode 8 goes the other way: it leaves the list alone and copies the property's value into the
    // setting.
    std::uint32_t mode;
    Values before;
    // A rebuild can fill the list and still report not found: with size 24 on format 4 the list
    // becomes {16} with 16 selected, yet the result says that 24 was missing.
    VResult result;
    // Fallbacks differ by setting. On format 4 a rate of 44100 becomes 48000 and channels 1 become
    // 2, while a size of 24 stays 24. With an empty list, channels and rate still take their
    // fallback although the result is not found.
    Values after;
    Ids entriesAfter;  // enumeration only
    std::optional<std::uint32_t> selectionAfter;
};

// Rows that rebuild an enumeration start with this one entry, selected; if it survived, the
// comparison of the entries would fail.
constexpr std::uint32_t kStale = 12345;  // an entry no list has, to show a rebuild removes it
constexpr Values kDefaults = {2, 16, 48000};

// clang-format off
const UpdateCase kUpdateCases[] = {
    {"RateMissingFromDvdFallsBackTo48k", &UpdateSampleRateProperty, Shape::Enumeration,
     {kStale}, kStale, 4, 1, {2, 16, 44100}, kVResultOK, {2, 16, 48000}, {48000}, 48000},
    {"Rate96kStaysSelectedForMpeg1", &UpdateSampleRateProperty, Shape::Enumeration,
     {kStale}, kStale, 0, 1, {2, 16, 96000}, kVResultOK, {2, 16, 96000}, {48000, 96000}, 96000},
    {"SizeMissingFromDvdKeepsValueWith16Selected", &UpdateSampleSizeProperty,
     Shape::Enumeration, {kStale}, kStale, 4, 1, {2, 24, 48000}, kVResultNotFound,
     {2, 24, 48000}, {16}, 16},
    {"ChannelsMissingFromDvdFallBackToStereo", &UpdateChannelsProperty, Shape::Enumeration,
     {kStale}, kStale, 4, 1, {1, 16, 48000}, kVResultOK, kDefaults, {2}, 2},
    {"ChannelsOnEmptyVcdListBecomeStereo", &UpdateChannelsProperty, Shape::Enumeration,
     {kStale}, kStale, 1, 1, {1, 24, 44100}, kVResultNotFound, {2, 24, 44100}, {}, std::nullopt},
    {"RateOnEmptySvcdListBecomes48k", &UpdateSampleRateProperty, Shape::Enumeration,
     {kStale}, kStale, 3, 1, {1, 24, 44100}, kVResultNotFound, {1, 24, 48000}, {}, std::nullopt},
    {"SizeOnEmptyVcdListKeepsValue", &UpdateSampleSizeProperty, Shape::Enumeration,
     {kStale}, kStale, 1, 1, {1, 24, 44100}, kVResultNotFound, {1, 24, 44100}, {}, std::nullopt},
    {"Size20SelectedWithoutRules", &UpdateSampleSizeProperty, Shape::Enumeration,
     {kStale}, kStale, 5, 1, {2, 20, 48000}, kVResultOK, {2, 20, 48000}, kEverySize, 20},
    {"MonoSelectedWithoutRules", &UpdateChannelsProperty, Shape::Enumeration,
     {kStale}, kStale, 30, 1, {1, 16, 48000}, kVResultOK, {1, 16, 48000}, {1, 2}, 1},
    {"SelectThroughInterface", &UpdateSampleRateProperty, Shape::Enumeration,
     {kStale}, kStale, 30, 3, {2, 16, 22050}, kVResultOK, {2, 16, 22050}, kEveryRate, 22050},
    {"ReadRateSelection", &UpdateSampleRateProperty, Shape::Enumeration,
     {22050, 48000}, 22050, 4, 8, {1, 24, 48000}, kVResultOK, {1, 24, 22050}, {22050, 48000},
     22050},
    {"ReadSizeSelection", &UpdateSampleSizeProperty, Shape::Enumeration,
     {16, 24}, 24, 4, 8, {1, 16, 44100}, kVResultOK, {1, 24, 44100}, {16, 24}, 24},
    {"ReadChannelsSelection", &UpdateChannelsProperty, Shape::Enumeration,
     {1, 2}, 1, 4, 8, {2, 24, 44100}, kVResultOK, {1, 24, 44100}, {1, 2}, 1},
    {"ReadWithoutSelectionStoresNothing", &UpdateSampleRateProperty, Shape::Enumeration,
     {48000}, std::nullopt, 4, 8, {1, 24, 44100}, kVResultNotFound, {1, 24, 44100}, {48000},
     std::nullopt},
    {"ReadIntegerSampleSize", &UpdateSampleSizeProperty, Shape::Integer,
     {}, 20, 4, 8, {1, 24, 44100}, kVResultOK, {1, 20, 44100}, {}, std::nullopt},
    {"IntegerSampleSizeHasNoListToRebuild", &UpdateSampleSizeProperty, Shape::Integer,
     {}, 20, 4, 1, {1, 24, 44100}, kVResultOK, {1, 24, 44100}, {}, std::nullopt},
    {"ChannelsNeedEnumeration", &UpdateChannelsProperty, Shape::Integer,
     {}, 1, 4, 8, {2, 16, 48000}, kVResultPropertyInterfaceMissing, kDefaults, {}, std::nullopt},
    {"RateNeedsEnumeration", &UpdateSampleRateProperty, Shape::Integer,
     {}, 44100, 4, 1, {2, 16, 44100}, kVResultPropertyInterfaceMissing, {2, 16, 44100}, {},
     std::nullopt},
    {"SizeWithNeitherInterface", &UpdateSampleSizeProperty, Shape::Group,
     {}, std::nullopt, 4, 8, {2, 24, 48000}, kVResultPropertyInterfaceMissing, {2, 24, 48000},
     {}, std::nullopt},
};
// clang-format on

// A context as the settings code forms one: the reference host's string service and
// settings of its own.
class SettingsContextFixture : public ::testing::Test {
protected:
    // The setting values are assigned in place and never replaced, since the context holds their
    // addresses.
    void SetValues(std::uint32_t format, const Values& values) {
        targetFormat = format;
        channelCount = values.channelCount;
        sampleSize = values.sampleSize;
        sampleRate = values.sampleRate;
    }
    Values Current() const { return {channelCount.load(), sampleSize.load(), sampleRate.load()}; }

    // Must be declared before the context, whose initializer reads the host's services; members
    // are initialized in order of declaration.
    Runtime::ReferenceHost host;
    SettingValue targetFormat{0};
    SettingValue sampleSize{0};
    SettingValue sampleRate{0};
    SettingValue channelCount{0};
    // The first field, the vault, is null: the update operations work on the property they are
    // given and do not require it, unlike the change handler, which refuses such a context. The
    // setting pointers go in as format, size, rate, channels, an order that differs from Values.
    SettingsContext context{nullptr,       host.stringService, host.servicesManager.Get(),
                            &targetFormat, &sampleSize,        &sampleRate,
                            &channelCount};
};

class UpdateOperations : public SettingsContextFixture,
                         public ::testing::WithParamInterface<UpdateCase> {};

// Every shape gets id 13, even for the channel and rate operations. That works because an
// operation called directly does not choose its work by id; only the vault walk does.
VPtr<CVProperty> MakeProperty(const UpdateCase& c) {
    switch (c.shape) {
    case Shape::Enumeration:
        // Detach and Adopt pass the one reference on to a base class pointer without changing the
        // count.
        return VPtr<CVProperty>::Adopt(MakeEnumProperty(13, c.offered, c.chosen).Detach());
    case Shape::Integer:
        return VPtr<CVProperty>::Adopt(
            MakeIntegerProperty(13, static_cast<std::int32_t>(c.chosen.value_or(0))).Detach());
    case Shape::Group: {
        const UTF16String name = U16("group");
        // The new object's first reference goes straight to the returned pointer, so nothing is
        // left to release here.
        return VPtr<CVProperty>::Adopt(
            new CVGroupProperty(name.c_str(), name.c_str(), 0, 13, 6, 0, nullptr, nullptr));
    }
    }
    // Reached only for a value outside the enumeration, since each named shape returns above.
    return {};
}

TEST_P(UpdateOperations, RebuildOrReadAsTheModeSays) {
    const UpdateCase& c = GetParam();
    SetValues(c.targetFormat, c.before);
    VPtr<CVProperty> property = MakeProperty(c);

    EXPECT_EQ(c.operation(property.Get(), c.mode, &context), c.result);
    EXPECT_EQ(Current(), c.after);
    // The operations read the target format to choose a list but must not write it.
    EXPECT_EQ(targetFormat.load(), c.targetFormat);
    // Entries and selection mean something for enumerations only; the other shapes are judged by
    // result and settings.
    if (c.shape == Shape::Enumeration) {
        const PropertySnapshot after = SnapshotOf(property.Get());
        EXPECT_EQ(after.entryIds, c.entriesAfter);
        EXPECT_EQ(after.selection, c.selectionAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateOperations, ::testing::ValuesIn(kUpdateCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(UpdateOperationsArguments, NullPropertyOrContextIsRefused) {
    Runtime::ReferenceHost host;
    // The four setting pointers share this one value, so a write through any of them would show up
    // in the single check at the end.
    SettingValue value{7};
    SettingsContext context{
        nullptr, host.stringService, host.servicesManager.Get(), &value, &value, &value, &value};
    auto property = MakeEnumProperty(12, {1, 2}, 1);
    for (const UpdateOperation operation :
         {&UpdateChannelsProperty, &UpdateSampleSizeProperty, &UpdateSampleRateProperty}) {
        // One argument is null at a time and the other valid, so each refusal is down to the
        // argument it is meant for.
        EXPECT_EQ(operation(nullptr, 8, &context), kVResultNullPointer);
        EXPECT_EQ(operation(property.Get(), 8, nullptr), kVResultNullPointer);
    }
    auto vault = MakeObject<CVPropertyVault>(nullptr);
    EXPECT_EQ(UpdateVaultProperties(nullptr, &context, 8), kVResultNullPointer);
    EXPECT_EQ(UpdateVaultProperties(vault.Get(), nullptr, 8), kVResultNullPointer);
    EXPECT_EQ(value.load(), 7u);
}

// --- The vault walk ----------------------------------------------------------------------

class VaultWalk : public SettingsContextFixture {
protected:
    // A failed assertion in a helper leaves only the helper, not the calling test, but it still
    // marks the test as failed.
    void Add(CVProperty* property) { ASSERT_EQ(vault->AddProperty(property), kVResultOK); }
    void AddGroup(std::uint32_t id) {
        const UTF16String name = U16("group");
        // The temporary pointer lasts until Add returns, so the group is alive while the vault
        // takes it.
        Add(MakeObject<CVGroupProperty>(name.c_str(), name.c_str(), 0u, id, 6u, 0u, nullptr,
                                        nullptr)
                .Get());
    }

    // Handed to the walk as an argument; the context's own vault field stays null here too.
    VPtr<CVPropertyVault> vault = MakeObject<CVPropertyVault>(nullptr);
};

struct WalkCase {
    const char* name;
    friend void PrintTo(const WalkCase& value, std::ostream* out) { *out << value.name; }
    // No value means a list without a selection, so reading it fails with not found and leaves
    // that setting as it was.
    std::optional<std::uint32_t> channels, size, rate;  // selections of 12, 13, 14
    VResult result;
    // In LastSucceeds channels have no selection and stay 2, while size becomes 24 and rate 44100.
    // In LastFails channels become 1 and size 24, and the rate stays 48000.
    Values after;
};

// The walk's result is the last update's: a failure of an earlier one is overwritten.
const WalkCase kWalkCases[] = {
    {"LastSucceeds", std::nullopt, 24, 44100, kVResultOK, {2, 24, 44100}},
    {"LastFails", 1, 24, std::nullopt, kVResultNotFound, {1, 24, 48000}},
};

class VaultWalkResults : public VaultWalk, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(VaultWalkResults, GroupAndThreeSettingsGiveTheRateResult) {
    const WalkCase& c = GetParam();
    SetValues(4, kDefaults);
    // The group is added first, so the walk has to get past it to reach the settings.
    AddGroup(kSettingsGroupId);
    Add(MakeEnumProperty(12, {1, 2}, c.channels).Get());
    Add(MakeEnumProperty(13, {16, 24}, c.size).Get());
    // The rate has to be added last, because its result is the one the walk returns.
    Add(MakeEnumProperty(14, {44100, 48000}, c.rate).Get());

    EXPECT_EQ(UpdateVaultProperties(vault.Get(), &context, kUpdateReadSelection), c.result);
    EXPECT_EQ(Current(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, VaultWalkResults, ::testing::ValuesIn(kWalkCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(VaultWalk, SkipsGroupsAndUnknownIdentifiers) {
    SetValues(4, kDefaults);
    Add(MakeEnumProperty(12, {1, 2}, 1).Get());
    Add(MakeEnumProperty(99, {5}, 5).Get());
    // A group that carries a setting's id: updating it would fail for want of an
    // enumeration, so only its kind keeps it out of the walk.
    AddGroup(14);

    // The group comes last, so an attempt to update it would replace the earlier success with the
    // missing-interface result and be noticed here.
    EXPECT_EQ(UpdateVaultProperties(vault.Get(), &context, kUpdateReadSelection), kVResultOK);
    // Only channels change, from 2 to 1; the entry with id 99 has a selection of 5, which must not
    // land in any setting.
    EXPECT_EQ(Current(), (Values{1, 16, 48000}));
}

TEST_F(VaultWalk, EmptyVaultCallsNothing) {
    // For format 4 a rebuild would turn 1 channel into 2 and 44100 into 48000, so unchanged values
    // show that no operation ran.
    SetValues(4, {1, 24, 44100});
    EXPECT_EQ(UpdateVaultProperties(vault.Get(), &context, kUpdateRebuildList), kVResultOK);
    EXPECT_EQ(Current(), (Values{1, 24, 44100}));
}

}  // namespace
}  // namespace Corvel
