// The host's target-format property 406 and how changes of it reach the callbacks.
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orxproperties/Properties.h"
#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

class NullSink final : public IVPropertyChangeSink {
public:
    VResult Reserved1() override { return kVResultOK; }
    VResult Reserved2() override { return kVResultOK; }
    VResult NotifyChange(CVProperty*, CVProperty*, std::uint32_t) override { return kVResultOK; }
};

std::uint32_t SelectionOf(CVProperty* property) {
    VPtr<IVEnumProperty> enumeration;
    if (property == nullptr ||
        property->QueryInterface(iidOf<IVEnumProperty>(), enumeration.PutVoid()) != kVResultOK) {
        return 0xFFFFFFFF;
    }
    std::uint32_t id = 0xFFFFFFFF;
    enumeration->GetCurSelId(&id);
    return id;
}

struct Seen {
    std::uint32_t previousSelection;
    std::uint32_t proposedSelection;
    bool distinctStates;
    IVPropertyChangeSink* sink;
    std::uint32_t mode;
    std::uint32_t hostSelectionDuringCall;
};

struct Recorder {
    HostContext* host = nullptr;
    VResult result = kVResultOK;
    std::vector<Seen> seen;
};

VResult Record(CVProperty* previous, CVProperty* proposed, IVPropertyChangeSink* sink,
               void* context, std::uint32_t mode) {
    auto& recorder = *static_cast<Recorder*>(context);
    recorder.seen.push_back({SelectionOf(previous), SelectionOf(proposed), previous != proposed,
                             sink, mode, recorder.host->TargetFormat()});
    return recorder.result;
}

class TargetFormatTest : public ::testing::Test {
protected:
    void SetUp() override { recorder.host = host.Get(); }

    std::uint32_t Register(Recorder& target, std::uint32_t propertyId = kTargetFormatPropertyId) {
        std::uint32_t id = 0;
        EXPECT_EQ(host->RegisterCallback(propertyId, &Record, &target, &id), kVResultOK);
        return id;
    }

    VPtr<HostContext> host = MakeObject<HostContext>(4);
    Recorder recorder;
    NullSink sink;
};

struct ModeCase {
    std::uint32_t mode;
    bool commits;
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << "mode " << c.mode; }

class TargetFormatModeTest : public TargetFormatTest,
                             public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TargetFormatModeTest, CallbackSeesBothStatesAndOnlyApplyCommits) {
    const ModeCase c = GetParam();
    Register(recorder);

    EXPECT_EQ(host->SetTargetFormat(8, c.mode, &sink), kVResultOK);

    ASSERT_EQ(recorder.seen.size(), 1u);
    const Seen& call = recorder.seen[0];
    EXPECT_EQ(call.previousSelection, 4u);
    EXPECT_EQ(call.proposedSelection, 8u);
    EXPECT_TRUE(call.distinctStates);
    EXPECT_EQ(call.sink, &sink);
    EXPECT_EQ(call.mode, c.mode);
    EXPECT_EQ(call.hostSelectionDuringCall, 4u) << "committed before the callbacks ran";
    EXPECT_EQ(host->TargetFormat(), c.commits ? 8u : 4u);
}

INSTANTIATE_TEST_SUITE_P(Modes, TargetFormatModeTest,
                         ::testing::Values(ModeCase{kPropertyChangeApply, true},
                                           ModeCase{kPropertyChangeIgnore, false},
                                           ModeCase{kPropertyChangePreview, false},
                                           ModeCase{7, false}));

TEST_F(TargetFormatTest, RefusesNumbersThePropertyDoesNotList) {
    Register(recorder);
    for (std::uint32_t unlisted : {5u, 7u, 10u, 31u, 406u, 0xFFFFFFFFu}) {
        EXPECT_EQ(host->SetTargetFormat(unlisted), kVResultBadValue) << unlisted;
    }
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(host->TargetFormat(), 4u);
    EXPECT_THROW(MakeObject<HostContext>(5), std::invalid_argument);
}

TEST_F(TargetFormatTest, ANumberAddedToThePropertyCanBeSelected) {
    Register(recorder);
    ASSERT_EQ(host->ListTargetFormat(7, "target format 7"), kVResultOK);
    ASSERT_EQ(host->ListTargetFormat(7, "again"), kVResultOK);
    ASSERT_EQ(host->ListTargetFormat(4, "not the DVD"), kVResultOK);
    EXPECT_EQ(host->SetTargetFormat(7), kVResultOK);
    EXPECT_EQ(host->TargetFormat(), 7u);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].proposedSelection, 7u);
    EXPECT_EQ(host->SetTargetFormat(4), kVResultOK);
    EXPECT_EQ(host->SetTargetFormat(10), kVResultBadValue);
}

TEST_F(TargetFormatTest, EveryListedFormatCanBeSelected) {
    std::set<std::uint32_t> numbers;
    std::set<std::string> aliases;
    for (const auto& entry : HostContext::TargetFormats()) {
        EXPECT_TRUE(numbers.insert(entry.number).second) << entry.number;
        EXPECT_TRUE(aliases.insert(entry.alias).second) << entry.alias;
        ASSERT_EQ(host->SetTargetFormat(entry.number), kVResultOK) << entry.name;
        EXPECT_EQ(host->TargetFormat(), entry.number) << entry.name;

        const auto* byAlias = HostContext::FindTargetFormat(entry.alias);
        const auto* byName = HostContext::FindTargetFormat(entry.name);
        ASSERT_NE(byAlias, nullptr);
        EXPECT_EQ(byAlias->number, entry.number);
        EXPECT_EQ(byName, byAlias);
    }
    EXPECT_EQ(numbers, (std::set<std::uint32_t>{0, 1, 2, 3, 4, 8, 9, 26, 27, 30}));
    EXPECT_EQ(HostContext::FindTargetFormat("DVD"), nullptr);
    EXPECT_EQ(HostContext::FindTargetFormat(""), nullptr);
}

TEST_F(TargetFormatTest, EveryCallbackRunsAndTheFirstFailureIsReturned) {
    Recorder succeeds, failsFirst, failsLater;
    for (Recorder* r : {&succeeds, &failsFirst, &failsLater}) r->host = host.Get();
    failsFirst.result = kVResultBadValue;
    failsLater.result = kVResultFailed;
    Register(succeeds);
    Register(failsFirst);
    Register(failsLater);

    EXPECT_EQ(host->SetTargetFormat(2), kVResultBadValue);
    EXPECT_EQ(succeeds.seen.size(), 1u);
    EXPECT_EQ(failsFirst.seen.size(), 1u);
    EXPECT_EQ(failsLater.seen.size(), 1u);
    // Mode 0 callbacks have applied the change whatever they answered.
    EXPECT_EQ(host->TargetFormat(), 2u);
}

TEST_F(TargetFormatTest, ChangesReachOnlyTheCallbacksOfThatProperty) {
    Recorder sampleRate;
    sampleRate.host = host.Get();
    Register(recorder);
    Register(sampleRate, 14);

    ASSERT_EQ(host->SetTargetFormat(2), kVResultOK);
    EXPECT_EQ(recorder.seen.size(), 1u);
    EXPECT_TRUE(sampleRate.seen.empty());

    const UTF16String name = ToUTF16("Frequency");
    auto before = VPtr<CVEnumProperty>::Adopt(
        new CVEnumProperty(name.c_str(), name.c_str(), 35, 14, nullptr, nullptr, 3));
    before->AddEnumString(name.c_str(), 48000);
    before->AddEnumString(name.c_str(), 44100);
    before->SetDirectCurSelById(48000);
    CVProperty* copy = nullptr;
    ASSERT_EQ(before->Clone(&copy), kVResultOK);
    auto after = VPtr<CVProperty>::Adopt(copy);
    VPtr<IVEnumProperty> afterEnum;
    ASSERT_EQ(after->QueryInterface(iidOf<IVEnumProperty>(), afterEnum.PutVoid()), kVResultOK);
    afterEnum->SetCurSelById(44100);

    EXPECT_EQ(host->NotifyPropertyChange(before.Get(), after.Get(), &sink, 2), kVResultOK);
    ASSERT_EQ(sampleRate.seen.size(), 1u);
    EXPECT_EQ(sampleRate.seen[0].previousSelection, 48000u);
    EXPECT_EQ(sampleRate.seen[0].proposedSelection, 44100u);
    EXPECT_EQ(sampleRate.seen[0].mode, 2u);
    EXPECT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(host->NotifyPropertyChange(nullptr, nullptr, &sink, 0), kVResultNullPointer);
}

struct Nested {
    HostContext* host;
    VResult nestedResult = kVResultOK;
};

VResult ChangeAgain(CVProperty*, CVProperty*, IVPropertyChangeSink*, void* context, std::uint32_t) {
    auto& nested = *static_cast<Nested*>(context);
    nested.nestedResult = nested.host->SetTargetFormat(0);
    return kVResultOK;
}

TEST_F(TargetFormatTest, ChangeStartedInsideACallbackIsRefusedNotDeadlocked) {
    Nested nested{host.Get()};
    std::uint32_t id = 0;
    ASSERT_EQ(host->RegisterCallback(kTargetFormatPropertyId, &ChangeAgain, &nested, &id),
              kVResultOK);

    EXPECT_EQ(host->SetTargetFormat(2), kVResultOK);
    EXPECT_EQ(nested.nestedResult, kVResultNotSupported);
    EXPECT_EQ(host->TargetFormat(), 2u);
}

}  // namespace
}  // namespace Corvel::Runtime
