// The settings area: the group that a new codec builds, its registrations, and the
// adoption of settings from a vault or a settings source.
#include <unistd.h>

#include "core/HostText.h"
#include "validate/Area.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::HostContext;
using Runtime::ToUTF16;

namespace {

// Checks the vault of a new codec from two sides: the order of its properties by index, then the
// contents of the group and its three settings by id. The expected order is part of the check, so
// a vault that held 12 before 35 would be reported.
void SettingsGroup(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const VPtr<CVPropertyVault> vault = VaultOf(rig.Codec());
    if (!f.True(static_cast<bool>(vault), "the codec has no vault")) return;
    std::uint32_t count = 0;
    vault->GetPropertyCount(&count);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t index = 0; index < count; ++index) {
        VPtr<CVProperty> property;
        // An index whose property cannot be fetched adds no id, so it shows up as a shorter list
        // in the comparison below.
        if (vault->GetPropertyAt(index, property.Put()) == kVResultOK && property) {
            std::uint32_t id = 0;
            property->GetId(&id);
            ids.push_back(id);
        }
    }
    f.Equal("the vault's properties", ids, {35, 12, 13, 14});
    const SettingView group = ReadSetting(vault.Get(), 35);
    if (f.True(group.found, "no group 35")) {
        f.Equal("the group's kind", group.kind, kPropertyKindGroup);
        f.Equal("the group's parent", group.parent, 0u);
        f.Equal("the group's name", group.name, "Basic Audio Settings");
        f.Equal("the group's description", group.description, "Basic Audio Settings.");
    }
    const struct {
        std::uint32_t id;
        const char* name;
        const char* description;
    } expected[] = {
        {12, "Output Channels", "The number of channels in the output audio."},
        {13, "Sample Size", "Sample Size in bits."},
        {14, "Frequency", "Audio Sample Rate in kHz."},
    };
    for (const auto& e : expected) {
        const SettingView view = ReadSetting(vault.Get(), e.id);
        const std::string what = "property " + std::to_string(e.id);
        // A missing property gets this one finding; going on would add a mismatch for its name,
        // its parent and so on, all from the same cause.
        if (!f.True(view.found, "no " + what)) continue;
        f.True(view.enumeration, what + " is not an enumeration");
        f.Equal(what + "'s parent", view.parent, 35u);
        f.Equal(what + "'s name", view.name, e.name);
        f.Equal(what + "'s description", view.description, e.description);
        // ReadProperty does not read the data type, so the property is looked up a second time. If
        // that lookup yields nothing, the type stays 0 and is compared as such.
        VPtr<CVProperty> property;
        std::uint32_t position = 0;
        vault->FindProperty(e.id, property.Put(), &position);
        VDataType type = 0;
        if (property) property->GetDataType(&type);
        f.Equal(what + "'s data type", type, kVDataTypeEnumeration);
    }
    const std::string version = ReadText([&](UTF16Char* buffer, std::uint32_t* length) {
        return vault->GetVersion(buffer, length);
    });
    f.Equal("the vault's version", version, "1.2");
}

// Sets no target format first, so the one-entry lists expected here are those that a new codec
// starts with. They match the rules for format 4 in ListsFor: channels {2}, sizes {16}, rates
// {48000}.
void SettingsDvdLists(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const VPtr<CVPropertyVault> vault = VaultOf(rig.Codec());
    const SettingView channels = ReadSetting(vault.Get(), 12);
    const SettingView sizes = ReadSetting(vault.Get(), 13);
    const SettingView rates = ReadSetting(vault.Get(), 14);
    ExpectList(f, "output channels", channels, {2}, 2);
    ExpectList(f, "sample size", sizes, {16}, 16);
    ExpectList(f, "sample rate", rates, {48000}, 48000);
    // The size test keeps the index in range. A list of another length has been reported by
    // ExpectList, so skipping the text here loses nothing.
    if (channels.texts.size() == 1)
        f.Equal("the channel entry's text", channels.texts[0], "Stereo");
    if (sizes.texts.size() == 1) f.Equal("the size entry's text", sizes.texts[0], "16 bit");
    if (rates.texts.size() == 1) f.Equal("the rate entry's text", rates.texts[0], "48 kHz");
    // The lists above come from the vault, while these values come from GetCodecProperty. Checking
    // both shows that the selections and the settings in force agree.
    ExpectSettings(f, "a new codec", rig.Codec(), 48000, 16, 2);
}

// Follows the registrations on the host context through the life of two codecs. One codec accounts
// for four of them, so the expected counts run 4, 8, 4 and 0, and a callback left behind by a
// released codec shows as a surplus.
void SettingsRegistrations(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    std::vector<std::uint32_t> properties;
    for (const auto& registration : rig.Host().hostContext->Registrations()) {
        properties.push_back(registration.propertyId);
    }
    f.Equal("the properties registered on the host context", properties, {406, 12, 13, 14});
    VResult result = kVResultOK;
    {
        // The inner block bounds the life of the second codec: its reference goes at the closing
        // brace, before the count is taken again.
        VPtr<IVCodecInfo2> second = CreateCodec(rig.Iterator(), &result);
        f.Equal("registrations with two codecs", rig.Host().hostContext->Registrations().size(),
                8u);
    }
    f.Equal("registrations after the second codec is released",
            rig.Host().hostContext->Registrations().size(), 4u);
    // The rig gives up its codec here but keeps its host, whose context must still exist for the
    // last count.
    rig.ReleaseCodec();
    f.Equal("registrations after every codec is released",
            rig.Host().hostContext->Registrations().size(), 0u);
}

// Applies the same 44100 Hz vault under two formats. Format 30 has no rules and lists every rate,
// so 44100 is adopted; format 4 lists 48000 alone, so the call still succeeds but the rate stays
// at 48000.
void SettingsApplySettingsRate(const RunSettings& settings, Findings& f) {
    for (const std::uint32_t format : {30u, 4u}) {
        // A fresh rig for each format keeps the rate adopted in the first round out of the second.
        Rig rig(settings);
        if (!rig.Require(f)) return;
        // A new codec already has the lists of format 4, so that round needs no change of format.
        if (format != 4) f.Code("SetTargetFormat(30)", rig.SetTargetFormat(format), kVResultOK);
        const VPtr<CVPropertyVault> source = MakeSourceVault({{14, 44100}});
        const std::string what = "ApplySettings with 44100 Hz at format " + std::to_string(format);
        f.Code(what, rig.Codec().ApplySettings(source.Get()), kVResultOK);
        const std::uint32_t rate = format == 4 ? 48000 : 44100;
        ExpectSettings(f, what, rig.Codec(), rate, 16, 2);
        const VPtr<CVPropertyVault> vault = VaultOf(rig.Codec());
        ExpectList(f, what, ReadSetting(vault.Get(), 14), ListsFor(format).rates, rate);
    }
}

// Applies several vaults in turn to one codec. The order matters: each step starts from the values
// the last one left, which is how a return to the defaults becomes visible.
void SettingsApplySettingsSize(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    // Under the initial format the size list holds 16 alone, so 24, 32 and 20 bits need a format
    // with full lists.
    f.Code("SetTargetFormat(30)", rig.SetTargetFormat(30), kVResultOK);
    const VPtr<CVPropertyVault> size24 = MakeSourceVault({{13, 24}});
    f.Code("ApplySettings with 24 bits", rig.Codec().ApplySettings(size24.Get()), kVResultOK);
    ExpectSettings(f, "after 24 bits", rig.Codec(), 48000, 24, 2);
    ExpectList(f, "after 24 bits", ReadSetting(VaultOf(rig.Codec()).Get(), 13), AllSizes(), 24);
    // A setting that the source does not hold goes back to its default.
    const VPtr<CVPropertyVault> rateOnly = MakeSourceVault({{14, 22050}});
    f.Code("ApplySettings with a rate only", rig.Codec().ApplySettings(rateOnly.Get()), kVResultOK);
    // The size was 24 before this call and the source holds no size, so 16 is expected again, next
    // to the new rate of 22050.
    ExpectSettings(f, "after a rate only", rig.Codec(), 22050, 16, 2);
    // A size property with an integer value instead of entries is read all the
    // same; a group, whatever its id, is skipped.
    const VPtr<CVPropertyVault> mixed = MakeObject<CVPropertyVault>(nullptr);
    const UTF16String name = ToUTF16("Source setting");
    const auto integer = VPtr<CVIntegerProperty>::Adopt(
        new CVIntegerProperty(name.c_str(), name.c_str(), 35, 13, nullptr, nullptr, 32));
    // The group carries id 14, the id of the rate setting, so code that looked at ids without the
    // kind would take it for a rate.
    const auto group = VPtr<CVGroupProperty>::Adopt(
        new CVGroupProperty(name.c_str(), name.c_str(), 0, 14, 6, 0, nullptr, nullptr));
    mixed->AddProperty(integer.Get());
    mixed->AddProperty(group.Get());
    f.Code("ApplySettings with an integer size and a group", rig.Codec().ApplySettings(mixed.Get()),
           kVResultOK);
    // The rate was 22050 before. With the group skipped the source holds no rate, so 48000 is
    // expected.
    ExpectSettings(f, "after an integer size and a group", rig.Codec(), 48000, 32, 2);
    // None of the three values is a default, so a setting that was not adopted cannot pass
    // unnoticed.
    const VPtr<CVPropertyVault> all = MakeSourceVault({{12, 1}, {13, 20}, {14, 11025}});
    f.Code("ApplySettings with all three", rig.Codec().ApplySettings(all.Get()), kVResultOK);
    ExpectSettings(f, "after all three", rig.Codec(), 11025, 20, 1);
    const VPtr<CVPropertyVault> vault = VaultOf(rig.Codec());
    // Adopting a value moves the selection and leaves the entries alone: the channel list is still
    // {1, 2}, now with 1 selected.
    ExpectList(f, "after all three", ReadSetting(vault.Get(), 12), {1, 2}, 1);
    ExpectList(f, "after all three", ReadSetting(vault.Get(), 13), AllSizes(), 20);
    ExpectList(f, "after all three", ReadSetting(vault.Get(), 14), AllRates(), 11025);
}

// Adopts settings through a source object that hands out a vault, then tries a source that
// refuses. It also checks how the source is called and that the codec keeps no reference to the
// vault.
void SettingsApplySettingsSource(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    f.Code("SetTargetFormat(30)", rig.SetTargetFormat(30), kVResultOK);
    const VPtr<CVPropertyVault> vault = MakeSourceVault({{12, 1}, {14, 96000}});
    const auto source = MakeObject<Runtime::SettingsSource>(vault.Get(), kVResultOK);
    // Counted after the source was made, so whatever reference the source holds is part of the
    // baseline and a difference later comes from the codec's call.
    const std::uint32_t vaultCount = CountOf(vault.Get());
    f.Code("ApplySettingsSource", rig.Codec().ApplySettingsSource(source.Get()), kVResultOK);
    const auto calls = source->Calls();
    f.Equal("calls of the source's GetPropertyVault", calls.size(), 1);
    // With no recorded call, 77 stands in for the selector. It differs from the expected 0, so an
    // absent call cannot look like a correct one.
    f.Equal("the selector passed to it", calls.empty() ? 77u : calls.back().selector, 0u);
    f.Equal("the source vault's references afterwards", CountOf(vault.Get()), vaultCount);
    ExpectSettings(f, "after ApplySettingsSource", rig.Codec(), 96000, 16, 1);
    const auto refusing = MakeObject<Runtime::SettingsSource>(nullptr, kVResultNotFound);
    f.Code("ApplySettingsSource with a source that has no vault",
           rig.Codec().ApplySettingsSource(refusing.Get()), kVResultNotFound);
    // The refusal must leave the earlier values in place: 96000 Hz and one channel, not the
    // defaults of 48000 and two.
    ExpectSettings(f, "after the refusing source", rig.Codec(), 96000, 16, 1);
}

// The descriptions are marked for extraction by gettext but stay in English in the table;
// gettext_noop does no lookup, so building the table does not depend on a loaded catalogue.
const CaseTable<const RunSettings> kSettingsCases = {
    {"group", 1, gettext_noop("a new codec's vault holds the settings group and its three lists"),
     SettingsGroup},
    {"dvd-lists", 1, gettext_noop("the DVD format's lists and selections"), SettingsDvdLists},
    {"registrations", 1,
     gettext_noop("the codec registers its callback for the target format and its settings"),
     SettingsRegistrations},
    {"apply-settings-rate", 1, gettext_noop("ApplySettings adopts a rate from a vault"),
     SettingsApplySettingsRate},
    {"apply-settings-size", 1, gettext_noop("ApplySettings adopts a sample size from a vault"),
     SettingsApplySettingsSize},
    {"apply-settings-source", 1,
     gettext_noop("ApplySettingsSource adopts a source's vault and passes on its refusal"),
     SettingsApplySettingsSource},
};

// Constructed during static initialisation, which runs in order of definition within a source
// file. The case table must therefore stay above this line.
const AreaRegistration kSettingsArea(TableArea({"settings", 80}, kSettingsCases));

}  // namespace

}  // namespace PcmHost::Validate
