// The callback area: the settings callback in every mode (apply, ignore, preview and
// others), seen through the codec's answers and its vault's lists.
#include <unistd.h>

#include "core/HostText.h"
#include "validate/Area.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::HostContext;
using Runtime::ToUTF16;

namespace {

// The lists of a target format as the vault shows them after a change to it from
// the defaults: each selection where the list offers it, nothing where it is empty.
void ExpectFormatLists(Findings& f, std::string_view what, IVCodecInfo2& codec,
                       std::uint32_t format, std::uint32_t channels = 2, std::uint32_t bits = 16,
                       std::uint32_t rate = 48000) {
    const FormatLists lists = ListsFor(format);
    const VPtr<CVPropertyVault> vault = VaultOf(codec);
    const auto selection = [](const std::vector<std::uint32_t>& list, std::uint32_t value,
                              std::uint32_t fallback) -> std::uint32_t {
        if (list.empty()) return 0;
        for (const std::uint32_t entry : list) {
            if (entry == value) return value;
        }
        return fallback;
    };
    const std::string context(what);
    ExpectList(f, context + ": output channels", ReadSetting(vault.Get(), 12), lists.channels,
               selection(lists.channels, channels, 2));
    ExpectList(f, context + ": sample size", ReadSetting(vault.Get(), 13), lists.sizes,
               selection(lists.sizes, bits, 16));
    ExpectList(f, context + ": sample rate", ReadSetting(vault.Get(), 14), lists.rates,
               selection(lists.rates, rate, 48000));
}

// Whether the codec's target format still refuses a 44100 Hz input (the rules of the
// DVD format), seen through a start that must not open a file.
void ExpectRefusesAt44100(Findings& f, Rig& rig, const RunSettings& settings) {
    IVCodecInfo2& codec = rig.Codec();
    const std::string path = settings.Path("probe.wav");
    Findings local;
    if (DeclareInput(codec, {44100, 16, 2}, local) &&
        local.Code("SetOutputPath", SetPath(codec, path), kVResultOK)) {
        const VResult result = codec.StartEncoding();
        if (result == kVResultOK) codec.EndEncoding();
        local.Code("StartEncoding with 44100 Hz, as the DVD format's rules still apply", result,
                   kVResultFormatNotAllowed);
        local.True(!FileExists(path), "the probe created a file");
    }
    // The probe's own refusal reaches the error service; the check is the result.
    unlink(path.c_str());
    f.Merge(local, "the target format");
}

// A change that must not reach the codec leaves it as at the defaults: format 4's
// lists, 48000 Hz, 16 bits, stereo, and the DVD format's rules still in force.
void ExpectDefaultsKept(Findings& f, std::string_view when, Rig& rig, const RunSettings& settings) {
    ExpectFormatLists(f, when, rig.Codec(), 4);
    ExpectSettings(f, when, rig.Codec(), 48000, 16, 2);
    ExpectRefusesAt44100(f, rig, settings);
}

VPtr<CVProperty> CloneWithSelection(CVPropertyVault* vault, std::uint32_t id,
                                    std::uint32_t selection, bool select) {
    VPtr<CVProperty> property;
    std::uint32_t position = 0;
    if (!vault || vault->FindProperty(id, property.Put(), &position) != kVResultOK || !property)
        return {};
    CVProperty* copy = nullptr;
    if (property->Clone(&copy) != kVResultOK || !copy) return {};
    VPtr<CVProperty> clone = VPtr<CVProperty>::Adopt(copy);
    if (select) {
        VPtr<IVEnumProperty> enumeration;
        if (clone->QueryInterface(IVEnumProperty::iid, enumeration.PutVoid()) == kVResultOK &&
            enumeration) {
            enumeration->SetCurSelById(selection);
        }
    }
    return clone;
}

void CallbackEveryFormat(const RunSettings& settings, Findings& f) {
    for (const auto& target : HostContext::TargetFormats()) {
        Rig rig(settings);
        if (!rig.Require(f)) return;
        const std::string what = std::string("format ") + target.alias;
        if (!f.Code("SetTargetFormat(" + std::to_string(target.number) + ")",
                    rig.SetTargetFormat(target.number), kVResultOK))
            continue;
        ExpectFormatLists(f, what, rig.Codec(), target.number);
        ExpectSettings(f, what, rig.Codec(), 48000, 16, 2);
    }
}

void CallbackApplyGrowsLists(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    f.Code("SetTargetFormat(30) in apply mode", rig.SetTargetFormat(30), kVResultOK);
    ExpectFormatLists(f, "after the change to 30", rig.Codec(), 30);
    const VPtr<CVPropertyVault> vault = VaultOf(rig.Codec());
    for (const std::uint32_t id : {12u, 13u, 14u}) {
        const SettingView view = ReadSetting(vault.Get(), id);
        for (std::size_t index = 0; index < view.ids.size() && index < view.texts.size(); ++index) {
            f.Equal("the text of entry " + std::to_string(view.ids[index]) + " of property " +
                        std::to_string(id),
                    view.texts[index], EntryText(id, view.ids[index]));
        }
    }
    ExpectSettings(f, "after the change to 30", rig.Codec(), 48000, 16, 2);
}

void CallbackApplyFallsBack(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    f.Code("SetTargetFormat(30)", rig.SetTargetFormat(30), kVResultOK);
    const VPtr<CVPropertyVault> source = MakeSourceVault({{12, 1}, {13, 24}, {14, 44100}});
    f.Code("ApplySettings with 44100 Hz, 24 bits, mono", rig.Codec().ApplySettings(source.Get()),
           kVResultOK);
    ExpectSettings(f, "before the change", rig.Codec(), 44100, 24, 1);
    f.Code("SetTargetFormat(4) in apply mode", rig.SetTargetFormat(4), kVResultOK);
    // Rate and channels fall back; the size keeps its value with 16 bit selected.
    ExpectFormatLists(f, "after the change to 4", rig.Codec(), 4);
    ExpectSettings(f, "after the change to 4", rig.Codec(), 48000, 24, 2);
    f.Code("SetTargetFormat(1) in apply mode", rig.SetTargetFormat(1), kVResultOK);
    ExpectFormatLists(f, "after the change to 1", rig.Codec(), 1);
    ExpectSettings(f, "after the change to 1", rig.Codec(), 48000, 24, 2);
    f.Code("SetTargetFormat(0) in apply mode", rig.SetTargetFormat(0), kVResultOK);
    ExpectFormatLists(f, "after the change to 0", rig.Codec(), 0, 2, 24, 48000);
}

void CallbackIgnoreMode(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    f.Code("SetTargetFormat(30) in mode 1", rig.SetTargetFormat(30, kPropertyChangeIgnore),
           kVResultOK);
    ExpectDefaultsKept(f, "after mode 1", rig, settings);
}

void CallbackPreviewMode(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    ChangeRecorder sink;
    f.Code("SetTargetFormat(30) in mode 2", rig.SetTargetFormat(30, kPropertyChangePreview, &sink),
           kVResultOK);
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> kinds;
    for (const auto& change : sink.changes) {
        ids.push_back(change.changed.id);
        kinds.push_back(change.kind);
        f.Equal("a change's previous state's id", change.previousId, change.changed.id);
    }
    f.Equal("the properties reported to the sink", ids, {13, 12, 14});
    f.Equal("the change kinds", kinds, {1, 1, 1});
    const FormatLists lists = ListsFor(30);
    for (const auto& change : sink.changes) {
        const std::vector<std::uint32_t>& want = change.changed.id == 12   ? lists.channels
                                                 : change.changed.id == 13 ? lists.sizes
                                                                           : lists.rates;
        f.Equal("the previewed list of property " + std::to_string(change.changed.id),
                change.changed.ids, want);
    }
    ExpectDefaultsKept(f, "the codec's own vault and settings after the preview", rig, settings);
}

void CallbackPreviewKinds(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    // Lists that become empty set bit 0 of the state word (kind 2); lists that
    // stop being empty clear it (kind 4).
    ChangeRecorder toEmpty;
    f.Code("SetTargetFormat(1) in mode 2", rig.SetTargetFormat(1, kPropertyChangePreview, &toEmpty),
           kVResultOK);
    std::vector<std::uint32_t> kinds;
    for (const auto& change : toEmpty.changes) {
        kinds.push_back(change.kind);
        f.True(change.changed.ids.empty(), "a previewed list for format 1 is not empty");
    }
    f.Equal("the change kinds towards format 1", kinds, {2, 2, 2});
    f.Code("SetTargetFormat(1) in apply mode", rig.SetTargetFormat(1), kVResultOK);
    ChangeRecorder fromEmpty;
    f.Code("SetTargetFormat(4) in mode 2",
           rig.SetTargetFormat(4, kPropertyChangePreview, &fromEmpty), kVResultOK);
    kinds.clear();
    for (const auto& change : fromEmpty.changes) kinds.push_back(change.kind);
    f.Equal("the change kinds from format 1", kinds, {4, 4, 4});
    ExpectFormatLists(f, "the codec's own vault after the preview", rig.Codec(), 1);
}

void CallbackOtherMode(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    f.Code("SetTargetFormat(30)", rig.SetTargetFormat(30), kVResultOK);
    const VPtr<CVPropertyVault> source = MakeSourceVault({{12, 1}, {13, 24}, {14, 44100}});
    f.Code("ApplySettings with 44100 Hz, 24 bits, mono", rig.Codec().ApplySettings(source.Get()),
           kVResultOK);
    f.Code("SetTargetFormat(4) in mode 7", rig.SetTargetFormat(4, 7), kVResultOK);
    // The lists are rebuilt with their fallbacks, but nothing is written into the
    // codec's settings, its target format included.
    ExpectFormatLists(f, "the vault after mode 7", rig.Codec(), 4);
    ExpectSettings(f, "after mode 7", rig.Codec(), 44100, 24, 1);
    RunCheckedSession(rig.Codec(), settings.Path("other-mode.wav"), {22050, 24, 1}, {3000, 300}, 5,
                      f);
}

void CallbackSettingChange(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    f.Code("SetTargetFormat(30)", rig.SetTargetFormat(30), kVResultOK);
    const VPtr<CVPropertyVault> vault = VaultOf(rig.Codec());
    HostContext& host = *rig.Host().hostContext;
    const struct {
        std::uint32_t id;
        std::uint32_t value;
        AudioFormat after;
    } changes[] = {{14, 44100, {44100, 16, 2}}, {13, 24, {44100, 24, 2}}, {12, 1, {44100, 24, 1}}};
    for (const auto& change : changes) {
        const std::string what =
            "property " + std::to_string(change.id) + " changed to " + std::to_string(change.value);
        const VPtr<CVProperty> previous = CloneWithSelection(vault.Get(), change.id, 0, false);
        const VPtr<CVProperty> proposed =
            CloneWithSelection(vault.Get(), change.id, change.value, true);
        if (!f.True(previous && proposed,
                    "property " + std::to_string(change.id) + " cannot be cloned"))
            return;
        ChangeRecorder sink;
        f.Code(what + " in mode 2",
               host.NotifyPropertyChange(previous.Get(), proposed.Get(), &sink,
                                         kPropertyChangePreview),
               kVResultOK);
        f.Equal(what + " in mode 2: changes reported", sink.changes.size(), 0u);
        f.Code(what + " in mode 0",
               host.NotifyPropertyChange(previous.Get(), proposed.Get(), nullptr,
                                         kPropertyChangeApply),
               kVResultOK);
        ExpectSettings(f, what, rig.Codec(), change.after.rate, change.after.bits,
                       change.after.channels);
    }
    // The lists are the host's to commit: the callback leaves them.
    ExpectFormatLists(f, "the vault after the changes", rig.Codec(), 30);
    const VPtr<CVProperty> same = CloneWithSelection(vault.Get(), 14, 0, false);
    const VPtr<CVProperty> sameAgain = CloneWithSelection(vault.Get(), 14, 0, false);
    if (same && sameAgain) {
        f.Code(
            "an unchanged rate property",
            host.NotifyPropertyChange(same.Get(), sameAgain.Get(), nullptr, kPropertyChangeApply),
            kVResultOK);
        ExpectSettings(f, "after an unchanged property", rig.Codec(), 44100, 24, 1);
    }
}

void CallbackMismatchedStates(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const VPtr<CVPropertyVault> vault = VaultOf(rig.Codec());
    const VPtr<CVProperty> channels = CloneWithSelection(vault.Get(), 12, 0, false);
    const UTF16String name = ToUTF16("Target Format");
    const auto target = VPtr<CVEnumProperty>::Adopt(
        new CVEnumProperty(name.c_str(), name.c_str(), 0, kTargetFormatPropertyId, nullptr, nullptr,
                           kVDataTypeEnumeration));
    target->AddEnumString(name.c_str(), 30);
    target->SetDirectCurSelById(30);
    if (!f.True(static_cast<bool>(channels), "property 12 cannot be cloned")) return;
    HostContext& host = *rig.Host().hostContext;
    f.Code("properties 12 and 406 as one change",
           host.NotifyPropertyChange(channels.Get(), target.Get(), nullptr, kPropertyChangeApply),
           kVResultBadValue);
    f.Code("properties 12 and 406 in mode 1",
           host.NotifyPropertyChange(channels.Get(), target.Get(), nullptr, kPropertyChangeIgnore),
           kVResultOK);
    f.Code("a change of property 12 without a proposed state",
           host.NotifyPropertyChange(channels.Get(), nullptr, nullptr, kPropertyChangeApply),
           kVResultOK);
    ExpectFormatLists(f, "after the mismatched change", rig.Codec(), 4);
    ExpectSettings(f, "after the mismatched change", rig.Codec(), 48000, 16, 2);
}

const CaseTable<const RunSettings> kCallbackCases = {
    {"every-format", 1,
     gettext_noop("a change to each listed target format rebuilds the lists as documented"),
     CallbackEveryFormat},
    {"apply-grows-lists", 1, gettext_noop("a change to a format without rules fills the lists"),
     CallbackApplyGrowsLists},
    {"apply-falls-back", 1,
     gettext_noop("a change to a stricter format falls back to its selections"),
     CallbackApplyFallsBack},
    {"ignore-mode", 1, gettext_noop("ignore mode changes nothing"), CallbackIgnoreMode},
    {"preview-mode", 1,
     gettext_noop("preview mode reports the changes and leaves the codec's settings alone"),
     CallbackPreviewMode},
    {"preview-kinds", 1, gettext_noop("preview mode reports each change with its kind"),
     CallbackPreviewKinds},
    {"other-mode", 1, gettext_noop("an unknown mode behaves as documented"), CallbackOtherMode},
    {"setting-change", 1, gettext_noop("a change of a setting moves the setting"),
     CallbackSettingChange},
    {"mismatched-states", 1,
     gettext_noop("previous and proposed states of different properties are refused"),
     CallbackMismatchedStates},
};

const AreaRegistration kCallbackArea(TableArea({"callback", 90}, kCallbackCases));

}  // namespace

}  // namespace PcmHost::Validate
