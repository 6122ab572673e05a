#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ReferenceCount.h"
#include "SettingsTestSupport.h"
#include "settings/SettingsBuild.h"

namespace Corvel {
namespace {

using namespace SettingsTests;

class ChangePropagation : public ::testing::Test {
protected:
    CPCMAudioCodecInfo& Object() { return codec.Object(); }
    VPtr<CVProperty> Own(std::uint32_t id) { return FindIn(codec.vault.Get(), id); }
    // The host proposing a new selection of one of the codec's settings.
    VResult ProposeSetting(std::uint32_t id, std::uint32_t value, std::uint32_t mode,
                           IVPropertyChangeSink* sink = nullptr) {
        VPtr<CVProperty> own = Own(id);
        VPtr<CVProperty> previous = CloneOf(own.Get());
        VPtr<CVProperty> proposed = ProposalOf(own.Get(), value);
        return codec.Host().NotifyPropertyChange(previous.Get(), proposed.Get(), sink, mode);
    }
    void ExpectSelections(std::uint32_t channels, std::uint32_t size, std::uint32_t rate) {
        EXPECT_EQ(codec.Property(12).selection, channels);
        EXPECT_EQ(codec.Property(13).selection, size);
        EXPECT_EQ(codec.Property(14).selection, rate);
    }
    void ExpectEntryCounts(std::size_t channels, std::size_t sizes, std::size_t rates) {
        EXPECT_EQ(codec.Property(12).entryIds.size(), channels);
        EXPECT_EQ(codec.Property(13).entryIds.size(), sizes);
        EXPECT_EQ(codec.Property(14).entryIds.size(), rates);
    }

    CodecUnderTest codec;
    RecordingSink sink;
};

TEST_F(ChangePropagation, IgnoreModeReturnsAtOnce) {
    const auto vault = codec.Vault();
    EXPECT_EQ(codec.Host().SetTargetFormat(1, kPropertyChangeIgnore, &sink), kVResultOK);
    EXPECT_EQ(codec.Vault(), vault);
    EXPECT_EQ(SettingsOf(Object()), (Settings{4, 2, 16, 48000}));
    EXPECT_TRUE(sink.changes.empty());

    // Not even the missing previous state is looked at.
    auto proposed = TargetFormatProperty(30);
    SettingsContext* context = CodecTestAccess::Settings(Object());
    EXPECT_EQ(OnPropertyChanged(nullptr, proposed.Get(), nullptr, context, kPropertyChangeIgnore),
              kVResultOK);
    EXPECT_EQ(OnPropertyChanged(nullptr, proposed.Get(), nullptr, context, kPropertyChangeApply),
              kVResultNullPointer);
}

// --- A new selection of a setting -------------------------------------------------------

struct SettingChange {
    const char* name;
    friend void PrintTo(const SettingChange& value, std::ostream* out) { *out << value.name; }
    std::uint32_t propertyId;
    std::uint32_t value;
    Settings applied;
};

// The codec runs without format rules so that every value is on offer.
const SettingChange kSettingChanges[] = {
    {"RateTo44100", 14, 44100, {30, 2, 16, 44100}},
    {"SizeTo24", 13, 24, {30, 2, 24, 48000}},
    {"ChannelsToMono", 12, 1, {30, 1, 16, 48000}},
};

class SettingChanges : public ChangePropagation,
                       public ::testing::WithParamInterface<SettingChange> {
protected:
    void SetUp() override { ASSERT_EQ(codec.Host().SetTargetFormat(30), kVResultOK); }
};

TEST_P(SettingChanges, ApplyTakesTheValueAndLeavesTheLists) {
    const SettingChange& c = GetParam();
    const auto vault = codec.Vault();
    EXPECT_EQ(ProposeSetting(c.propertyId, c.value, kPropertyChangeApply), kVResultOK);
    EXPECT_EQ(SettingsOf(Object()), c.applied);
    EXPECT_EQ(codec.Vault(), vault);
}

TEST_P(SettingChanges, PreviewAndOtherModesWriteNothing) {
    const SettingChange& c = GetParam();
    const auto vault = codec.Vault();
    for (const std::uint32_t mode : {kPropertyChangePreview, 5u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        EXPECT_EQ(ProposeSetting(c.propertyId, c.value, mode, &sink), kVResultOK);
        EXPECT_EQ(SettingsOf(Object()), (Settings{30, 2, 16, 48000}));
        EXPECT_EQ(codec.Vault(), vault);
        EXPECT_TRUE(sink.changes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingChanges, ::testing::ValuesIn(kSettingChanges),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ChangePropagation, EqualValuesWriteNothing) {
    // Values that a write-back of the proposal would overwrite.
    SetSettings(Object(), {4, 1, 24, 12345});
    VPtr<CVProperty> rate = Own(14);
    EXPECT_EQ(
        codec.Host().NotifyPropertyChange(CloneOf(rate.Get()).Get(), CloneOf(rate.Get()).Get(),
                                          nullptr, kPropertyChangeApply),
        kVResultOK);
    EXPECT_EQ(SettingsOf(Object()), (Settings{4, 1, 24, 12345}));

    // Two empty values are equal too.
    auto empty = MakeEnumProperty(14, {48000}, std::nullopt);
    auto alsoEmpty = MakeEnumProperty(14, {44100}, std::nullopt);
    EXPECT_EQ(codec.Host().NotifyPropertyChange(empty.Get(), alsoEmpty.Get(), nullptr,
                                                kPropertyChangeApply),
              kVResultOK);
    EXPECT_EQ(SettingsOf(Object()), (Settings{4, 1, 24, 12345}));
}

// --- Refused and failing changes --------------------------------------------------------

struct FailureCase {
    const char* name;
    friend void PrintTo(const FailureCase& value, std::ostream* out) { *out << value.name; }
    VPtr<CVProperty> (*previous)(CodecUnderTest&);
    VPtr<CVProperty> (*proposed)(CodecUnderTest&);
    VResult result;
    Settings after;
};

VPtr<CVProperty> OwnClone(CodecUnderTest& c, std::uint32_t id) {
    return CloneOf(FindIn(c.vault.Get(), id).Get());
}

const FailureCase kFailureCases[] = {
    {"SettingAgainstTargetFormat",
     [](CodecUnderTest& c) { return OwnClone(c, 12); },
     [](CodecUnderTest&) { return AsProperty(TargetFormatProperty(30)); },
     kVResultBadValue,
     {4, 2, 16, 48000}},
    {"EnumerationAgainstInteger",
     [](CodecUnderTest& c) { return OwnClone(c, 14); },
     [](CodecUnderTest&) { return AsProperty(MakeIntegerProperty(14, 44100)); },
     kVResultBadValue,
     {4, 2, 16, 48000}},
    {"TargetFormatWithoutEnumeration",
     [](CodecUnderTest&) { return AsProperty(MakeIntegerProperty(406, 4)); },
     [](CodecUnderTest&) { return AsProperty(MakeIntegerProperty(406, 30)); },
     kVResultPropertyInterfaceMissing,
     {4, 2, 16, 48000}},
    {"TargetFormatWithoutSelection",
     [](CodecUnderTest&) { return AsProperty(TargetFormatProperty(4)); },
     [](CodecUnderTest&) { return AsProperty(MakeEnumProperty(406, {30}, std::nullopt)); },
     kVResultNotFound,
     {4, 2, 16, 48000}},
    // The failed read's empty answer is what the codec is left with.
    {"SettingWithoutSelection",
     [](CodecUnderTest& c) { return OwnClone(c, 14); },
     [](CodecUnderTest&) { return AsProperty(MakeEnumProperty(14, {48000}, std::nullopt)); },
     kVResultNotFound,
     {4, 2, 16, 48000}},
};

class FailingChanges : public ChangePropagation,
                       public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingChanges, GiveTheirResultAndRebuildNoList) {
    const FailureCase& c = GetParam();
    const auto vault = codec.Vault();
    VPtr<CVProperty> previous = c.previous(codec);
    VPtr<CVProperty> proposed = c.proposed(codec);
    EXPECT_EQ(codec.Host().NotifyPropertyChange(previous.Get(), proposed.Get(), nullptr,
                                                kPropertyChangeApply),
              c.result);
    EXPECT_EQ(SettingsOf(Object()), c.after);
    EXPECT_EQ(codec.Vault(), vault);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingChanges, ::testing::ValuesIn(kFailureCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ChangePropagation, MissingPreviousOrPreviewSinkIsRefused) {
    const auto vault = codec.Vault();
    auto proposed = TargetFormatProperty(30);
    EXPECT_EQ(
        codec.Host().NotifyPropertyChange(nullptr, proposed.Get(), nullptr, kPropertyChangeApply),
        kVResultNullPointer);
    EXPECT_EQ(codec.Host().SetTargetFormat(30, kPropertyChangePreview, nullptr),
              kVResultNullPointer);
    EXPECT_EQ(codec.Vault(), vault);
    EXPECT_EQ(SettingsOf(Object()), (Settings{4, 2, 16, 48000}));
}

// The sink carries only change-list entries: a preview of a setting computes none and
// succeeds without a sink, while a new target format's preview has entries to deliver.
TEST_F(ChangePropagation, PreviewNeedsASinkOnlyForEntriesToDeliver) {
    ASSERT_EQ(codec.Host().SetTargetFormat(30), kVResultOK);
    const auto vault = codec.Vault();
    const Settings before = SettingsOf(Object());
    const std::pair<std::uint32_t, std::uint32_t> proposals[] = {{12, 1}, {13, 24}, {14, 44100}};
    for (const auto& [id, value] : proposals) {
        SCOPED_TRACE(id);
        VPtr<CVProperty> own = FindIn(codec.vault.Get(), id);
        VPtr<CVProperty> previous = CloneOf(own.Get());
        VPtr<CVProperty> proposed = ProposalOf(own.Get(), value);
        EXPECT_EQ(codec.Host().NotifyPropertyChange(previous.Get(), proposed.Get(), nullptr,
                                                    kPropertyChangePreview),
                  kVResultOK);
    }
    EXPECT_EQ(codec.Host().SetTargetFormat(4, kPropertyChangePreview, nullptr),
              kVResultNullPointer);
    EXPECT_EQ(codec.Vault(), vault);
    EXPECT_EQ(SettingsOf(Object()), before);
}

TEST_F(ChangePropagation, ContextWithANullFieldIsRefused) {
    const std::function<void(SettingsContext&)> clearField[] = {
        [](SettingsContext& c) { c.vault = nullptr; },
        [](SettingsContext& c) { c.stringService = nullptr; },
        [](SettingsContext& c) { c.servicesManager = nullptr; },
        [](SettingsContext& c) { c.targetFormat = nullptr; },
        [](SettingsContext& c) { c.sampleSize = nullptr; },
        [](SettingsContext& c) { c.sampleRate = nullptr; },
        [](SettingsContext& c) { c.channelCount = nullptr; },
    };
    const auto vault = codec.Vault();
    auto previous = TargetFormatProperty(4);
    auto proposed = TargetFormatProperty(30);
    for (std::size_t field = 0; field < std::size(clearField); ++field) {
        SCOPED_TRACE("field " + std::to_string(field));
        SettingsContext context = *CodecTestAccess::Settings(Object());
        clearField[field](context);
        EXPECT_EQ(OnPropertyChanged(previous.Get(), proposed.Get(), nullptr, &context,
                                    kPropertyChangeApply),
                  kVResultNullPointer);
    }
    EXPECT_EQ(codec.Vault(), vault);
    EXPECT_EQ(SettingsOf(Object()), (Settings{4, 2, 16, 48000}));
}

// --- A new target format ----------------------------------------------------------------

TEST_F(ChangePropagation, FormatWithoutListsEmptiesThemAndFallsBack) {
    SetSettings(Object(), {4, 1, 24, 44100});
    EXPECT_EQ(codec.Host().SetTargetFormat(1), kVResultOK);
    ExpectEntryCounts(0, 0, 0);
    EXPECT_EQ(codec.Property(12).selection, std::nullopt);
    EXPECT_EQ(codec.Property(13).selection, std::nullopt);
    EXPECT_EQ(codec.Property(14).selection, std::nullopt);
    EXPECT_EQ(SettingsOf(Object()), (Settings{1, 2, 24, 48000}));
}

TEST_F(ChangePropagation, FormatWithoutRulesKeepsTheCurrentValues) {
    EXPECT_EQ(ProposeTargetFormat(codec.Host(), 4, 7, kPropertyChangeApply), kVResultOK);
    ExpectEntryCounts(2, 5, 11);
    ExpectSelections(2, 16, 48000);
    EXPECT_EQ(SettingsOf(Object()), (Settings{7, 2, 16, 48000}));
}

TEST_F(ChangePropagation, StricterFormatFallsBackWhereItsListsLackTheValues) {
    ASSERT_EQ(ProposeTargetFormat(codec.Host(), 4, 7, kPropertyChangeApply), kVResultOK);
    SetSettings(Object(), {7, 1, 24, 44100});

    EXPECT_EQ(ProposeTargetFormat(codec.Host(), 7, 4, kPropertyChangeApply), kVResultOK);

    EXPECT_EQ(codec.Property(12).entryIds, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(codec.Property(13).entryIds, (std::vector<std::uint32_t>{16}));
    EXPECT_EQ(codec.Property(14).entryIds, (std::vector<std::uint32_t>{48000}));
    ExpectSelections(2, 16, 48000);
    // The sample size is kept for the encoding to judge; the list shows the default.
    EXPECT_EQ(SettingsOf(Object()), (Settings{4, 2, 24, 48000}));
}

TEST_F(ChangePropagation, OtherModeRebuildsTheCodecListsButWritesNoSetting) {
    SetSettings(Object(), {4, 1, 24, 44100});
    EXPECT_EQ(codec.Host().SetTargetFormat(30, 5, &sink), kVResultOK);
    ExpectEntryCounts(2, 5, 11);
    ExpectSelections(1, 24, 44100);

    // The fallbacks of an empty list stay in the working copies too.
    EXPECT_EQ(codec.Host().SetTargetFormat(1, 5, &sink), kVResultOK);
    ExpectEntryCounts(0, 0, 0);
    EXPECT_EQ(SettingsOf(Object()), (Settings{4, 1, 24, 44100}));
    EXPECT_TRUE(sink.changes.empty());
}

struct PreviewCase {
    const char* name;
    friend void PrintTo(const PreviewCase& value, std::ostream* out) { *out << value.name; }
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t kind;
    std::size_t channels, sizes, rates;  // entries of the changed states
};

const PreviewCase kPreviewCases[] = {
    {"ListsStayFilled", 4, 30, 1, 2, 5, 11},
    {"ListsEmptied", 4, 1, 2, 0, 0, 0},
    {"ListsFilled", 1, 4, 4, 1, 1, 1},
};

class Preview : public ChangePropagation, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(Preview, ReportsClonesInRebuildOrderAndCommitsNothing) {
    const PreviewCase& c = GetParam();
    ASSERT_EQ(codec.Host().SetTargetFormat(c.from), kVResultOK);
    const auto vault = codec.Vault();
    const Settings settings = SettingsOf(Object());

    EXPECT_EQ(codec.Host().SetTargetFormat(c.to, kPropertyChangePreview, &sink), kVResultOK);

    EXPECT_EQ(codec.Vault(), vault);
    EXPECT_EQ(SettingsOf(Object()), settings);
    const std::uint32_t order[] = {13, 12, 14};
    const std::size_t entries[] = {c.sizes, c.channels, c.rates};
    ASSERT_EQ(sink.changes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("change " + std::to_string(i));
        const RecordingSink::Change& change = sink.changes[i];
        EXPECT_EQ(change.previous.Get(), Own(order[i]).Get());
        EXPECT_NE(change.changed.Get(), change.previous.Get());
        EXPECT_EQ(SnapshotOf(change.changed.Get()).id, order[i]);
        EXPECT_EQ(SnapshotOf(change.changed.Get()).entryIds.size(), entries[i]);
        EXPECT_EQ(change.kind, c.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Preview, ::testing::ValuesIn(kPreviewCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace Corvel

namespace Corvel {
namespace {

using namespace SettingsTests;

// A sample-size property whose Clone records the slot it is handed and can fail with a
// result, as a library's Clone that cannot make its copy does.
class CloneWatchingProperty final : public CVEnumProperty {
public:
    explicit CloneWatchingProperty(VResult failure)
        : CVEnumProperty(U16("Sample Size").c_str(), U16("Sample Size in bits.").c_str(),
                         kSettingsGroupId, 13, nullptr, nullptr, kVDataTypeEnumeration),
          failure(failure) {
        AddEnumString(U16("16 bit").c_str(), 16);
        SetDirectCurSelById(16);
    }
    VResult Clone(CVProperty** inout) override {
        ++clones;
        handedIn = inout ? *inout : nullptr;
        if (handedIn) countHandedIn = Testing::RefCount(handedIn);
        if (failure != kVResultOK) return failure;
        return CVEnumProperty::Clone(inout);
    }

    VResult failure;
    int clones = 0;
    CVProperty* handedIn = nullptr;
    std::uint32_t countHandedIn = 0;
};

struct CloneCase {
    const char* name;
    friend void PrintTo(const CloneCase& value, std::ostream* out) { *out << value.name; }
    VResult cloneResult;
    std::vector<std::uint32_t> reported;  // the properties the sink hears of, in order
};

const CloneCase kCloneCases[] = {
    {"CopyMade", kVResultOK, {13, 12, 14}},
    // The property whose copy fails is left out of the preview; the others still come.
    {"CopyFailsWithAResult", kVResultCreationFailed, {12, 14}},
};

class PreviewClone : public ::testing::TestWithParam<CloneCase> {};

TEST_P(PreviewClone, IsHandedTheFoundPropertyWithAReferenceOfItsOwn) {
    const CloneCase& c = GetParam();
    CodecUnderTest codec;
    RecordingSink sink;
    auto watched = MakeObject<CloneWatchingProperty>(c.cloneResult);
    std::uint32_t position = 0;
    {
        VPtr<CVProperty> original;
        ASSERT_EQ(codec.vault->FindProperty(13, original.Put(), &position), kVResultOK);
        ASSERT_EQ(codec.vault->ReplacePropertyAt(position, watched.Get()), kVResultOK);
    }
    const std::uint32_t count = Testing::RefCount(watched.Get());
    const auto vault = codec.Vault();

    EXPECT_EQ(codec.Host().SetTargetFormat(30, kPropertyChangePreview, &sink), kVResultOK);

    EXPECT_EQ(watched->clones, 1);
    EXPECT_EQ(watched->handedIn, static_cast<CVProperty*>(watched.Get()));
    // The vault's, the test's, the found one and the one handed in.
    EXPECT_EQ(watched->countHandedIn, count + 2);
    std::vector<std::uint32_t> reported;
    for (const RecordingSink::Change& change : sink.changes) {
        reported.push_back(SnapshotOf(change.changed.Get()).id);
        EXPECT_NE(change.changed.Get(), change.previous.Get());
    }
    EXPECT_EQ(reported, c.reported);
    sink.changes.clear();
    EXPECT_EQ(codec.Vault(), vault);
    EXPECT_EQ(Testing::RefCount(watched.Get()), count);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewClone, ::testing::ValuesIn(kCloneCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace Corvel
