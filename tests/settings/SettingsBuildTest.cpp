/*
 * Checks how the codec fills its vault with the settings group 35 and the properties 12, 13 and
 * 14, and how it registers a host callback for 406 and for each of the three. The first tests
 * build without a source vault and compare texts, entries, settings and registrations; the next
 * adopt selections from a source through ApplySettings. The last ones put small host contexts in
 * place of the reference one, which fail, throw or change the target format in the middle of a
 * build. Those contexts record the calls they get, so a test can compare the ids the codec keeps
 * with the ids it gives back at teardown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "SettingsTestSupport.h"
#include "settings/SettingsBuild.h"

namespace Corvel {
namespace {

using namespace SettingsTests;

// Keeps the host's own order, so comparing the result with a literal list checks the order of
// registration as well as its contents.
std::vector<std::uint32_t> RegisteredPropertyIds(Runtime::HostContext& host) {
    std::vector<std::uint32_t> ids;
    for (const auto& registration : host.Registrations()) ids.push_back(registration.propertyId);
    return ids;
}

// These are the ids that identify a registration, not the property ids above; the codec has to
// hand them back to unregister.
std::vector<std::uint32_t> RegistrationIds(Runtime::HostContext& host) {
    std::vector<std::uint32_t> ids;
    for (const auto& registration : host.Registrations()) ids.push_back(registration.id);
    return ids;
}

// Every text of the group in French, so that each one is seen to come from the
// string service under its own key.
constexpr const char kFrenchCatalogue[] =
    "$$$/ORX/Codec/Common/Gr_Basic_Audio_Name=Réglages audio de base\n"
    "$$$/ORX/Codec/Common/Gr_Basic_Audio_Desc=Les réglages audio de base.\n"
    "$$$/ORX/Codec/Common/Audio_Channels_Name=Canaux de sortie\n"
    "$$$/ORX/Codec/Common/Audio_Channels_Desc=Le nombre de canaux de l'audio produit.\n"
    "$$$/ORX/Codec/Common/Audio_SampleSize_Name=Taille d'échantillon\n"
    "$$$/ORX/Codec/Common/Audio_SampleSize_Desc=Taille d'échantillon en bits.\n"
    "$$$/ORX/Codec/Common/Audio_SampleRate_Name=Fréquence\n"
    "$$$/ORX/Codec/Common/Audio_SampleRate_Desc=Fréquence d'échantillonnage en kHz.\n"
    "$$$/ORX/Codec/Common/Audio_Channels_Stereo=Stéréo\n"
    "$$$/ORX/Codec/Common/Audio_SampleSize_16=16 bits\n"
    "$$$/ORX/Codec/Common/Audio_SampleRate_48Khz=48 kHz (fr)\n";

// Format 4 leaves one entry in each list, so every enumeration is expected with a single id, a
// single text and that id as its selection. The settings must then agree with those selections: 2
// channels, 16 bits, 48000 Hz.
TEST(SettingsBuild, InitialisationBuildsTheGroupAndRegistersFourCallbacks) {
    Testing::PluginHost plugin;
    std::string error;
    // Loaded before the codec is created, because the texts are already in the vault when
    // CreateCodec returns.
    ASSERT_TRUE(plugin.host.stringService->LoadCatalogue(kFrenchCatalogue, &error)) << error;
    VResult result = 1;
    VPtr<IVCodecInfo2> codec = plugin.CreateCodec(&result);
    ASSERT_EQ(result, kVResultOK);
    CPCMAudioCodecInfo& object = Testing::CodecOf(codec.Get());
    VPtr<CVPropertyVault> vault;
    ASSERT_EQ(codec->GetPropertyVault(vault.Put()), kVResultOK);

    // clang-format off
    const std::vector<PropertySnapshot> expected = {
        {35, 0, kPropertyKindGroup, "Réglages audio de base", "Les réglages audio de base.",
         {}, {}, std::nullopt},
        {12, 35, kPropertyKindEnumeration, "Canaux de sortie",
         "Le nombre de canaux de l'audio produit.", {2}, {"Stéréo"}, 2},
        {13, 35, kPropertyKindEnumeration, "Taille d'échantillon", "Taille d'échantillon en bits.",
         {16}, {"16 bits"}, 16},
        {14, 35, kPropertyKindEnumeration, "Fréquence", "Fréquence d'échantillonnage en kHz.",
         {48000}, {"48 kHz (fr)"}, 48000},
    };
    // clang-format on
    EXPECT_EQ(SnapshotOf(vault.Get()), expected);
    // The data type is asked of each property itself, next to the kind compared above. The
    // variable starts again at 0 each round, so no answer carries over from the property before.
    for (const std::uint32_t id : {12u, 13u, 14u}) {
        VDataType type = 0;
        FindIn(vault.Get(), id)->GetDataType(&type);
        EXPECT_EQ(type, kVDataTypeEnumeration) << "property " << id;
    }

    EXPECT_EQ(SettingsOf(object), (Settings{4, 2, 16, 48000}));
    Runtime::HostContext& host = *plugin.host.hostContext;
    // The target format 406 comes first. FormatChangingHostContext below relies on that order: it
    // must hold the callback for 406 before the one for 12 or 13 arrives.
    EXPECT_EQ(RegisteredPropertyIds(host), (std::vector<std::uint32_t>{406, 12, 13, 14}));
    // The codec must hold the same ids in the same order as the host; an id missing here would be
    // a registration that teardown cannot remove.
    EXPECT_EQ(CodecTestAccess::CallbackIds(object), RegistrationIds(host));
}

TEST(SettingsBuild, SecondBuildReplacesPropertiesAndRegistrationsAndResetsSettings) {
    CodecUnderTest codec;
    CPCMAudioCodecInfo& object = codec.Object();
    const std::vector<PropertySnapshot> firstVault = codec.Vault();
    const std::vector<std::uint32_t> firstIds = CodecTestAccess::CallbackIds(object);
    // Channels, size and rate all differ from the defaults 2, 16 and 48000, so a rebuild that left
    // one of them alone would show.
    SetSettings(object, {4, 1, 24, 44100});

    ASSERT_EQ(BuildSettings(object, nullptr), kVResultOK);

    EXPECT_EQ(codec.Vault(), firstVault);
    EXPECT_EQ(SettingsOf(object), (Settings{4, 2, 16, 48000}));
    const std::vector<std::uint32_t> secondIds = CodecTestAccess::CallbackIds(object);
    // Has to stop the test on a wrong count: with an empty list the loop below would check nothing
    // and pass.
    ASSERT_EQ(secondIds.size(), 4u);
    for (const std::uint32_t id : secondIds) {
        EXPECT_EQ(std::count(firstIds.begin(), firstIds.end(), id), 0) << "id " << id;
    }
    // Equality also proves that the first four registrations are gone from the host; had they
    // stayed, it would list eight.
    EXPECT_EQ(RegistrationIds(codec.Host()), secondIds);
    EXPECT_EQ(RegisteredPropertyIds(codec.Host()), (std::vector<std::uint32_t>{406, 12, 13, 14}));

    // The new registrations reach the rebuilt vault.
    ASSERT_EQ(codec.Host().SetTargetFormat(30), kVResultOK);
    // Under format 4 this list has one entry and under 30 it has 11, so the count shows that the
    // callback for 406 ran and rebuilt the list in the vault.
    EXPECT_EQ(codec.Property(14).entryIds.size(), 11u);
}

// The null third argument withholds the host context from the codec, although the reference host
// still has one. The last expectation checks that the codec did not reach that one by another way.
TEST(SettingsBuild, WithoutHostContextBuildsPropertiesAndRegistersNothing) {
    Runtime::ReferenceHost host;
    VPtr<IVCodecIterator> iterator;
    ASSERT_EQ(VGetCodecIterator(iterator.Put(), host.servicesManager.Get(), nullptr), kVResultOK);
    IVCodecInfo* created = nullptr;
    ASSERT_EQ(iterator->CreateCodec(0, &created), kVResultOK);
    auto codec = VPtr<IVCodecInfo2>::Adopt(static_cast<IVCodecInfo2*>(created));
    VPtr<CVPropertyVault> vault;
    ASSERT_EQ(codec->GetPropertyVault(vault.Put()), kVResultOK);

    const std::vector<PropertySnapshot> properties = SnapshotOf(vault.Get());
    // Guards the indexing below. Index 0 is the group, so the enumerations 12, 13 and 14 stand at
    // 1 to 3.
    ASSERT_EQ(properties.size(), 4u);
    EXPECT_EQ(properties[1].selection, 2u);
    EXPECT_EQ(properties[2].selection, 16u);
    EXPECT_EQ(properties[3].selection, 48000u);
    EXPECT_TRUE(CodecTestAccess::CallbackIds(Testing::CodecOf(codec.Get())).empty());
    EXPECT_TRUE(host.hostContext->Registrations().empty());
}

TEST(SettingsBuild, WithoutStringServiceChangesNothing) {
    Runtime::ReferenceHostOptions options;
    options.stringService = false;
    Runtime::ReferenceHost host(options);
    // Made directly and not through the iterator, so that the object is still there to be examined
    // after Initialize has failed.
    auto codec = VPtr<CPCMAudioCodecInfo>::Adopt(
        new CPCMAudioCodecInfo(host.servicesManager.Get(), host.hostContext.Get()));
    EXPECT_EQ(codec->Initialize(), kVResultSettingsUnavailable);
    // Refused before the defaults are written.
    EXPECT_EQ(SettingsOf(*codec), (Settings{4, 0, 0, 0}));

    // These values differ from the defaults and from the 96000 in the source, so a write by either
    // of the two refused builds would be seen.
    SetSettings(*codec, {4, 1, 24, 44100});
    auto source = MakeObject<CVPropertyVault>(nullptr);
    source->AddProperty(MakeEnumProperty(14, {96000}, 96000).Get());
    EXPECT_EQ(BuildSettings(*codec, nullptr), kVResultSettingsUnavailable);
    EXPECT_EQ(BuildSettings(*codec, source.Get()), kVResultSettingsUnavailable);

    EXPECT_EQ(SettingsOf(*codec), (Settings{4, 1, 24, 44100}));
    EXPECT_TRUE(SnapshotOf(CodecTestAccess::Vault(*codec)).empty());
    EXPECT_TRUE(host.hostContext->Registrations().empty());
}

// --- Builds with a source vault -----------------------------------------------------

struct SourceCase {
    const char* name;
    // GoogleTest finds this overload through the argument's type and prints the row's name where
    // it would otherwise dump the bytes of the struct.
    friend void PrintTo(const SourceCase& value, std::ostream* out) { *out << value.name; }
    std::uint32_t targetFormat;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sourceSelections;  // id, entry
    Settings after;
    // Selections are stated apart from the settings because the two may differ: in
    // Size24KeptOnDvdWith16Selected the codec keeps 24 bits while its list, which lacks 24 under
    // format 4, selects 16.
    std::uint32_t channelsSelected;
    std::uint32_t sizeSelected;
    std::uint32_t rateSelected;
};

// Before each build the codec holds 1 channel, 24 bits and 22050 Hz, so that a setting
// that the source lacks is seen to return to its default.
const SourceCase kSourceCases[] = {
    {"Rate44100KeptWithoutRules", 5, {{14, 44100}}, {5, 2, 16, 44100}, 2, 16, 44100},
    {"Rate44100FallsBackOnDvd", 4, {{14, 44100}}, {4, 2, 16, 48000}, 2, 16, 48000},
    {"Size24KeptWithoutRules", 5, {{13, 24}}, {5, 2, 24, 48000}, 2, 24, 48000},
    {"Size24KeptOnDvdWith16Selected", 4, {{13, 24}}, {4, 2, 24, 48000}, 2, 16, 48000},
    {"MonoFallsBackToStereoOnDvd", 4, {{12, 1}}, {4, 2, 16, 48000}, 2, 16, 48000},
    {"AllThreeWithoutRules",
     30,
     {{12, 1}, {13, 32}, {14, 96000}},
     {30, 1, 32, 96000},
     1,
     32,
     96000},
    {"MissingSizePropertyGivesDefault", 5, {{12, 1}, {14, 44100}}, {5, 1, 16, 44100}, 1, 16, 44100},
};

class SourceBuild : public ::testing::TestWithParam<SourceCase> {};

// Take Rate44100FallsBackOnDvd: the codec starts at {4, 1, 24, 22050} and the source holds just 14
// with 44100. Channels and size are missing there and return to 2 and 16; the rate is read, but
// format 4 does not offer it, so setting and selection both become 48000. With format 5 the same
// source keeps 44100.
TEST_P(SourceBuild, AdoptsTheSourceSettingsAndAlignsTheCodecLists) {
    const SourceCase& c = GetParam();
    CodecUnderTest codec;
    CPCMAudioCodecInfo& object = codec.Object();
    SetSettings(object, {c.targetFormat, 1, 24, 22050});
    // Taken before ApplySettings, for the check at the end that a build from a source leaves the
    // registrations as they were.
    const auto registrations = RegistrationIds(codec.Host());
    auto source = MakeObject<CVPropertyVault>(nullptr);
    for (const auto& [id, selected] : c.sourceSelections) {
        // The source list holds nothing but the selected entry, so the full lists expected
        // afterwards cannot have been copied from it.
        source->AddProperty(MakeEnumProperty(id, {selected}, selected).Get());
    }

    EXPECT_EQ(codec.codec->ApplySettings(source.Get()), kVResultOK);

    EXPECT_EQ(SettingsOf(object), c.after);
    EXPECT_EQ(codec.Property(12).selection, c.channelsSelected);
    EXPECT_EQ(codec.Property(13).selection, c.sizeSelected);
    EXPECT_EQ(codec.Property(14).selection, c.rateSelected);
    // Lists follow the codec's own format; nothing is created or registered.
    EXPECT_EQ(codec.Property(14).entryIds.size(), c.targetFormat == 4 ? 1u : 11u);
    EXPECT_EQ(codec.Vault().size(), 4u);
    EXPECT_EQ(RegistrationIds(codec.Host()), registrations);
}

// The row names become part of the test names, so each must be unique and made of letters, digits
// and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Cases, SourceBuild, ::testing::ValuesIn(kSourceCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SettingsBuild, UnreadableSourceSelectionStopsBeforeTheCodecLists) {
    CodecUnderTest codec;
    ASSERT_EQ(codec.Host().SetTargetFormat(30), kVResultOK);
    // Taken after the change to format 30, so that a later difference can come only from
    // ApplySettings.
    const std::vector<PropertySnapshot> before = codec.Vault();
    auto source = MakeObject<CVPropertyVault>(nullptr);
    source->AddProperty(MakeEnumProperty(12, {1}, 1).Get());
    // Has an entry but no selection, which makes reading it fail. Property 12 is read before that
    // and 13 is absent, hence 1 channel and the default 16 bits in the settings, while the vault
    // still shows its earlier selections.
    source->AddProperty(MakeEnumProperty(14, {44100}, std::nullopt).Get());

    EXPECT_EQ(codec.codec->ApplySettings(source.Get()), kVResultNotFound);

    EXPECT_EQ(codec.Vault(), before);
    // What was read before the failure stays; the failed read stores nothing, so the
    // rate keeps its default.
    EXPECT_EQ(SettingsOf(codec.Object()), (Settings{30, 1, 16, 48000}));
}

// --- Host contexts that fail registrations ------------------------------------------

// Registers normally until the given call, which either throws or fails without
// writing an id.
class FailingHostContext final : public VObject<FailingHostContext, IVHostContext> {
public:
    static constexpr InterfaceEntry<FailingHostContext> kInterfaceTable[] = {
        Expose<FailingHostContext, IVHostContext>(),
        Expose<FailingHostContext, IVUnknown>(),
    };
    FailingHostContext(std::uint32_t failingCall, bool throws)
        : failingCall(failingCall), throws(throws) {
        TakeFirstReference();
    }

    VResult Reserved4() override { return kVResultNotSupported; }
    VResult RegisterCallback(std::uint32_t propertyId, VPropertyCallback, void*,
                             std::uint32_t* registrationId) override {
        // Counts every call, the failing one included, and the test is for equality, so exactly
        // one call fails and the later ones succeed again. Numbers start at 1 because the
        // increment comes first.
        if (++calls == failingCall) {
            if (throws) throw std::bad_alloc();
            return kVResultFailed;
        }
        // Reached by successful calls alone. The id is 100 plus the call number, so a failed third
        // call leaves a gap: 101, 102, 104.
        registered.push_back(propertyId);
        *registrationId = 100 + calls;
        return kVResultOK;
    }
    VResult UnregisterCallback(std::uint32_t registrationId) override {
        unregistered.push_back(registrationId);
        return kVResultOK;
    }

    std::vector<std::uint32_t> registered;
    std::vector<std::uint32_t> unregistered;

private:
    std::uint32_t failingCall;
    bool throws;
    std::uint32_t calls = 0;
};

// Creates a codec on a FailingHostContext and asserts nothing itself, since a failed creation is a
// valid outcome here; the tests look at `result` and `codec`.
struct CodecOnHostContext {
    CodecOnHostContext(std::uint32_t failingCall, bool throws)
        : hostContext(MakeObject<FailingHostContext>(failingCall, throws)) {
        // The services come from the reference host, but the context is the failing one, so the
        // codec registers there.
        VGetCodecIterator(iterator.Put(), host.servicesManager.Get(), hostContext.Get());
        IVCodecInfo* created = nullptr;
        result = iterator->CreateCodec(0, &created);
        codec = VPtr<IVCodecInfo2>::Adopt(static_cast<IVCodecInfo2*>(created));
        // When creation fails the pointer stays null and there is no vault to ask for.
        if (codec) codec->GetPropertyVault(vault.Put());
    }

    // Members are destroyed in reverse order, so the vault and the codec are released before the
    // iterator, the context and the host they were made with.
    Runtime::ReferenceHost host;
    VPtr<FailingHostContext> hostContext;
    VPtr<IVCodecIterator> iterator;
    VResult result = 1;
    VPtr<IVCodecInfo2> codec;
    VPtr<CVPropertyVault> vault;
};

// Calls 1 and 2 register 406 and 12 as 101 and 102, and call 3 throws. The exception must not
// leave CreateCodec but become a result code, and both ids must be given back.
TEST(SettingsBuild, ExceptionDuringBuildFailsTheCreationAndUnregistersWhatWasMade) {
    // The third registration, for the sample size, throws: the codec would miss the
    // host's changes of that setting, so it is not handed out.
    CodecOnHostContext setup(3, true);
    EXPECT_EQ(setup.result, kVResultCreationFailed);
    EXPECT_FALSE(setup.codec);
    EXPECT_EQ(setup.hostContext->registered, (std::vector<std::uint32_t>{406, 12}));
    EXPECT_EQ(setup.hostContext->unregistered, (std::vector<std::uint32_t>{101, 102}));
}

// Registers everything; the first unregistration of id 2 answers a failure or throws.
class RefusingOnce final : public VObject<RefusingOnce, IVHostContext> {
public:
    static constexpr InterfaceEntry<RefusingOnce> kInterfaceTable[] = {
        Expose<RefusingOnce, IVHostContext>(),
        Expose<RefusingOnce, IVUnknown>(),
    };
    explicit RefusingOnce(bool throws) : throws(throws) { TakeFirstReference(); }
    VResult Reserved4() override { return kVResultNotSupported; }
    VResult RegisterCallback(std::uint32_t, VPropertyCallback, void*,
                             std::uint32_t* registrationId) override {
        *registrationId = ++issued;
        return kVResultOK;
    }
    VResult UnregisterCallback(std::uint32_t registrationId) override {
        // Recorded before the refusal is decided, so a failed attempt counts too and a retried id
        // appears twice.
        unregistered.push_back(registrationId);
        // `refused` is raised for id 2 alone, because the || stops early for other ids. Its first
        // attempt sees 0 and is refused; the next sees 1 and succeeds, which lets teardown finish.
        if (registrationId != 2 || refused++) return kVResultOK;
        if (throws) throw std::runtime_error("unregistration failed");
        return kVResultFailed;
    }
    std::vector<std::uint32_t> unregistered;

private:
    bool throws;
    std::uint32_t issued = 0;
    int refused = 0;
};

// A second build whose host fails to remove an earlier registration keeps its id (and,
// when the host threw, those not yet tried): the registration may still be live, and
// teardown tries it again.
TEST(SettingsBuild, UnregistrationThatFailsInARebuildKeepsItsId) {
    struct Case {
        bool throws;
        VResult rebuilt;
        std::vector<std::uint32_t> idsAfter;
        std::vector<std::uint32_t> unregistered;
    };
    // The first build gets ids 1 to 4. When 2 answers a failure, the rebuild goes on to remove 3
    // and 4 and registers 5 to 8, so 2 is kept in front of them and tried again at teardown. When
    // 2 throws, the rebuild ends there: 1 is gone, 3 and 4 were never tried, nothing new is
    // registered, and teardown goes through 2, 3 and 4.
    const Case cases[] = {
        {false, kVResultOK, {2, 5, 6, 7, 8}, {1, 2, 3, 4, 2, 5, 6, 7, 8}},
        {true, kVResultCreationFailed, {2, 3, 4}, {1, 2, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.throws ? "throws" : "answers a failure");
        Runtime::ReferenceHost host;
        auto context = MakeObject<RefusingOnce>(c.throws);
        VPtr<IVCodecIterator> iterator;
        ASSERT_EQ(VGetCodecIterator(iterator.Put(), host.servicesManager.Get(), context.Get()),
                  kVResultOK);
        IVCodecInfo* created = nullptr;
        ASSERT_EQ(iterator->CreateCodec(0, &created), kVResultOK);
        auto codec = VPtr<IVCodecInfo2>::Adopt(static_cast<IVCodecInfo2*>(created));
        CPCMAudioCodecInfo& object = Testing::CodecOf(codec.Get());

        EXPECT_EQ(BuildSettings(object, nullptr), c.rebuilt);
        EXPECT_EQ(CodecTestAccess::CallbackIds(object), c.idsAfter);

        // Releases the codec and so runs its teardown. `object` refers to that codec and must not
        // be used from here on; the context outlives it and still has the record.
        codec.Reset();
        EXPECT_EQ(context->unregistered, c.unregistered);
    }
}

// In contrast to a throwing host, one that answers a failure does not stop the build: all four
// properties exist and 14 is still registered after 13 was refused.
TEST(SettingsBuild, FailedRegistrationStoresNoId) {
    CodecOnHostContext setup(3, false);
    ASSERT_EQ(setup.result, kVResultOK);
    EXPECT_EQ(SnapshotOf(setup.vault.Get()).size(), 4u);
    EXPECT_EQ(setup.hostContext->registered, (std::vector<std::uint32_t>{406, 12, 14}));
    EXPECT_EQ(CodecTestAccess::CallbackIds(Testing::CodecOf(setup.codec.Get())),
              (std::vector<std::uint32_t>{101, 102, 104}));

    // Teardown unregisters only the ids the host gave, never a 0 nobody issued.
    setup.codec.Reset();
    EXPECT_EQ(setup.hostContext->unregistered, (std::vector<std::uint32_t>{101, 102, 104}));
}

// Registers every callback and, as soon as the one for `triggerProperty` is in place,
// changes the target format through the callback registered for 406, as a host thread
// would that changes it while the build is still running.
class FormatChangingHostContext final : public VObject<FormatChangingHostContext, IVHostContext> {
public:
    static constexpr InterfaceEntry<FormatChangingHostContext> kInterfaceTable[] = {
        Expose<FormatChangingHostContext, IVHostContext>(),
        Expose<FormatChangingHostContext, IVUnknown>(),
    };
    FormatChangingHostContext(std::uint32_t triggerProperty, std::uint32_t newFormat)
        : triggerProperty(triggerProperty), newFormat(newFormat) {
        TakeFirstReference();
    }

    VResult Reserved4() override { return kVResultNotSupported; }
    VResult RegisterCallback(std::uint32_t propertyId, VPropertyCallback callback, void* context,
                             std::uint32_t* registrationId) override {
        *registrationId = ++issued;
        // Callback and context are kept as a pair, since the callback needs the context it was
        // registered with.
        if (propertyId == kTargetFormatPropertyId) {
            formatCallback = callback;
            formatContext = context;
        }
        // The change runs on the building thread, inside the codec's own call to RegisterCallback,
        // so the codec is re-entered before its build has finished. If 406 had not been registered
        // yet, nothing would be called.
        if (propertyId == triggerProperty && formatCallback) {
            // Format 4 is what the codec holds at this point of its first build, so it is given as
            // the previous value.
            auto previous = TargetFormatProperty(4);
            auto proposed = TargetFormatProperty(newFormat);
            changeResult = formatCallback(previous.Get(), proposed.Get(), nullptr, formatContext,
                                          kPropertyChangeApply);
        }
        return kVResultOK;
    }
    VResult UnregisterCallback(std::uint32_t) override { return kVResultOK; }

    // The answer of the format callback, or still 1 if the trigger was never reached.
    VResult changeResult = 1;

private:
    std::uint32_t triggerProperty;
    std::uint32_t newFormat;
    std::uint32_t issued = 0;
    VPropertyCallback formatCallback = nullptr;
    void* formatContext = nullptr;
};

// Under format 4 each list would have one entry, so 2, 5 and 11 entries can only come from format
// 30. With trigger 12, the channel list is rebuilt by the change and 13 and 14 are made after it;
// with trigger 13, the size list is rebuilt as well and just 14 comes later.
TEST(SettingsBuild, ListsMadeAfterAFormatChangeFollowTheNewFormat) {
    struct Case {
        const char* what;
        std::uint32_t triggerProperty;
        std::size_t sizes, rates;  // entries of 13 and 14 afterwards
    };
    // Without rules every list is full; the properties already made were rebuilt by the
    // change, and those made after it take the format the codec holds by then.
    const Case cases[] = {
        {"after the channels", 12, 5, 11},
        {"after the sample size", 13, 5, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Runtime::ReferenceHost host;
        auto hostContext = MakeObject<FormatChangingHostContext>(c.triggerProperty, 30);
        VPtr<IVCodecIterator> iterator;
        ASSERT_EQ(VGetCodecIterator(iterator.Put(), host.servicesManager.Get(), hostContext.Get()),
                  kVResultOK);
        IVCodecInfo* created = nullptr;
        ASSERT_EQ(iterator->CreateCodec(0, &created), kVResultOK);
        auto codec = VPtr<IVCodecInfo2>::Adopt(static_cast<IVCodecInfo2*>(created));
        // Checked first, because the list sizes below mean nothing unless the change took place
        // during the build.
        ASSERT_EQ(hostContext->changeResult, kVResultOK);
        VPtr<CVPropertyVault> vault;
        ASSERT_EQ(codec->GetPropertyVault(vault.Put()), kVResultOK);

        // The build must not put back the format it started with: 30 stays, next to the default
        // channels, size and rate.
        EXPECT_EQ(SettingsOf(Testing::CodecOf(codec.Get())), (Settings{30, 2, 16, 48000}));
        EXPECT_EQ(SnapshotOf(FindIn(vault.Get(), 12).Get()).entryIds.size(), 2u);
        EXPECT_EQ(SnapshotOf(FindIn(vault.Get(), 13).Get()).entryIds.size(), c.sizes);
        EXPECT_EQ(SnapshotOf(FindIn(vault.Get(), 14).Get()).entryIds.size(), c.rates);
        // Longer lists must not move the selection: 16 and 48000 stay selected among the 5 sizes
        // and 11 rates.
        EXPECT_EQ(SnapshotOf(FindIn(vault.Get(), 13).Get()).selection, 16u);
        EXPECT_EQ(SnapshotOf(FindIn(vault.Get(), 14).Get()).selection, 48000u);
    }
}

}  // namespace
}  // namespace Corvel
