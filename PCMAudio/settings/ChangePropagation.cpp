#include <cstddef>
#include <memory>
#include <vector>

#include "orxproperties/Properties.h"
#include "settings/OptionLists.h"
#include "settings/SettingsBuild.h"

namespace Corvel {

namespace {

// Change kinds, from the library's no-entries bit before and after a list is rebuilt.
constexpr std::uint32_t kChangeKindEntriesGained = 4;
constexpr std::uint32_t kChangeKindEntriesLost = 2;
constexpr std::uint32_t kChangeKindOther = 1;

// A value no kind of the library has, for the proposed state, so that an unreadable
// kind differs from the previous state's 0.
constexpr std::uint32_t kKindNotRead = 25;

// After a new target format the lists are rebuilt in this order; the change list, and
// so the host, sees them in it.
constexpr std::uint32_t kRefreshOrder[] = {kSampleSizePropertyId, kChannelsPropertyId,
                                           kSampleRatePropertyId};

std::uint32_t ChangeKind(std::uint32_t before, std::uint32_t after) {
    const bool emptyBefore = (before & kPropertyStateNoEntries) != 0;
    const bool emptyAfter = (after & kPropertyStateNoEntries) != 0;
    if (emptyBefore && !emptyAfter) return kChangeKindEntriesGained;
    if (!emptyBefore && emptyAfter) return kChangeKindEntriesLost;
    return kChangeKindOther;
}

bool SameValue(CVProperty& previous, CVProperty& proposed) {
    std::uint32_t proposedSize = 0;
    std::uint32_t previousSize = 0;
    proposed.GetValue(nullptr, &proposedSize);
    previous.GetValue(nullptr, &previousSize);
    if (proposedSize != previousSize) return false;
    if (proposedSize == 0) return true;
    std::vector<std::byte> proposedBytes(proposedSize);
    std::vector<std::byte> previousBytes(previousSize);
    proposed.GetValue(proposedBytes.data(), &proposedSize);
    previous.GetValue(previousBytes.data(), &previousSize);
    return proposedBytes == previousBytes;
}

bool HasEveryField(const SettingsContext& context) {
    return context.vault && context.stringService && context.servicesManager &&
           context.targetFormat && context.sampleSize && context.sampleRate && context.channelCount;
}

VResult TakeTargetFormat(CVProperty& proposed, SettingsContext& working,
                         CVModifiedPropIterator* changes) {
    VPtr<IVEnumProperty> enumeration;
    if (proposed.QueryInterface(iidOf<IVEnumProperty>(), enumeration.PutVoid()) != kVResultOK) {
        enumeration.Reset();
    }
    if (!enumeration) return kVResultPropertyInterfaceMissing;
    std::uint32_t selected = 0;
    const VResult result = enumeration->GetCurSelId(&selected);
    enumeration.Reset();
    if (result != kVResultOK) return result;
    working.targetFormat->store(selected);

    // A list that fails to rebuild does not undo the new format: the host has chosen it.
    for (const std::uint32_t id : kRefreshOrder) {
        RefreshProperty(id, working.vault, changes, &working);
    }
    return result;
}

void ReportChanges(CVModifiedPropIterator& changes, IVPropertyChangeSink& sink) {
    changes.Reset();
    for (std::uint32_t index = 0;; ++index) {
        VPtr<CVProperty> previous;
        VPtr<CVProperty> changed;
        std::uint32_t kind = 0;
        if (changes.GetChange(index, previous.Put(), changed.Put(), &kind) != kVResultOK) break;
        sink.NotifyChange(previous.Get(), changed.Get(), kind);
    }
}

bool HasChanges(CVModifiedPropIterator& changes) {
    VPtr<CVProperty> previous;
    VPtr<CVProperty> changed;
    std::uint32_t kind = 0;
    changes.Reset();
    return changes.GetChange(0, previous.Put(), changed.Put(), &kind) == kVResultOK;
}

// The four settings as one call read them at its start.
struct SettingsSnapshot {
    std::uint32_t targetFormat;
    std::uint32_t sampleSize;
    std::uint32_t sampleRate;
    std::uint32_t channelCount;
};

SettingsSnapshot ReadSettings(const SettingsContext& context) {
    return {context.targetFormat->load(), context.sampleSize->load(), context.sampleRate->load(),
            context.channelCount->load()};
}

// Writes back only what this call changed, and only over the value it read: a setting
// that another writer moved meanwhile keeps that writer's value.
void WriteBackChanged(SettingValue& setting, std::uint32_t read, std::uint32_t computed) {
    if (computed == read) return;
    std::uint32_t expected = read;
    setting.compare_exchange_strong(expected, computed);
}

}  // namespace

VResult OnPropertyChanged(CVProperty* previous, CVProperty* proposed, IVPropertyChangeSink* sink,
                          void* context, std::uint32_t mode) {
    if (mode == kPropertyChangeIgnore) return kVResultOK;
    if (!proposed || !context) return kVResultOK;
    // A host that omits the previous state gets a refusal instead of a crash, and
    // nothing is changed.
    if (!previous) return kVResultNullPointer;

    std::uint32_t proposedId = 0;
    std::uint32_t previousId = 0;
    proposed->GetId(&proposedId);
    previous->GetId(&previousId);
    if (proposedId != previousId) return kVResultBadValue;
    std::uint32_t proposedKind = kKindNotRead;
    std::uint32_t previousKind = 0;
    proposed->GetKind(&proposedKind);
    previous->GetKind(&previousKind);
    if (proposedKind != previousKind) return kVResultBadValue;

    // The target format is always recomputed; a setting only when its value moved.
    if (proposedId != kTargetFormatPropertyId && SameValue(*previous, *proposed)) {
        return kVResultOK;
    }

    SettingsContext& codec = *static_cast<SettingsContext*>(context);
    if (!HasEveryField(codec)) return kVResultNullPointer;

    // Read, recompute and write back as one step against the codec's other settings
    // writers (a build from a source, an encoding start's adoption): otherwise lists
    // rebuilt from values read before such a write would contradict the settings after
    // it. The sink hears of the changes after the lock is left.
    std::unique_lock<SettingsLock> settings;
    if (codec.settingsLock) settings = std::unique_lock(*codec.settingsLock);

    // Working copies: the codec's own settings stay untouched until the write-back, and
    // a preview never reaches them.
    const SettingsSnapshot read = ReadSettings(codec);
    SettingValue targetFormat{read.targetFormat};
    SettingValue sampleSize{read.sampleSize};
    SettingValue sampleRate{read.sampleRate};
    SettingValue channelCount{read.channelCount};
    SettingsContext working = {codec.vault,   codec.stringService, codec.servicesManager,
                               &targetFormat, &sampleSize,         &sampleRate,
                               &channelCount};

    std::unique_ptr<CVModifiedPropIterator> changes;
    if (mode == kPropertyChangePreview) changes = std::make_unique<CVModifiedPropIterator>();

    VResult result = kVResultOK;
    if (const UpdateOperation update = UpdateOperationFor(proposedId)) {
        result = update(proposed, kUpdateReadSelection, &working);
    } else if (proposedId == kTargetFormatPropertyId) {
        result = TakeTargetFormat(*proposed, working, changes.get());
    }

    if (mode == kPropertyChangeApply) {
        WriteBackChanged(*codec.channelCount, read.channelCount, channelCount.load());
        WriteBackChanged(*codec.sampleSize, read.sampleSize, sampleSize.load());
        WriteBackChanged(*codec.sampleRate, read.sampleRate, sampleRate.load());
        WriteBackChanged(*codec.targetFormat, read.targetFormat, targetFormat.load());
    }
    if (settings.owns_lock()) settings.unlock();

    if (changes) {
        // The sink is needed only for an entry to deliver; a preview that recomputed
        // nothing succeeds without one.
        if (sink) {
            ReportChanges(*changes, *sink);
        } else if (HasChanges(*changes)) {
            result = kVResultNullPointer;
        }
    }
    return result;
}

VResult RefreshProperty(std::uint32_t id, CVPropertyVault* vault, CVModifiedPropIterator* changes,
                        SettingsContext* context) {
    if (!vault || !context) return kVResultNullPointer;

    VPtr<CVProperty> found;
    std::uint32_t position = 0;
    const VResult lookup = vault->FindProperty(id, found.Put(), &position);
    if (lookup != kVResultOK) return lookup;
    if (!found) return kVResultOK;

    VPtr<CVProperty> previous;
    VPtr<CVProperty> working;
    if (changes) {
        previous = std::move(found);
        // The library's Clone takes the property to copy in its slot, with a reference
        // of the caller's, and replaces it with the copy; the reference handed in stays
        // the caller's, held here by `handedIn`.
        VPtr<CVProperty> handedIn = previous;
        CVProperty* slot = handedIn.Get();
        const VResult cloned = previous->Clone(&slot);
        // Without a copy the preview would have to rebuild the codec's own list; the
        // property is left out of the preview instead.
        if (cloned != kVResultOK) return cloned;
        if (!slot || slot == handedIn.Get()) return kVResultCreationFailed;
        working = VPtr<CVProperty>::Adopt(slot);
    } else {
        working = std::move(found);
    }

    std::uint32_t before = 0;
    working->GetStateFlags(&before);
    if (const UpdateOperation update = UpdateOperationFor(id)) {
        update(working.Get(), kUpdateRebuildList, context);
    }
    std::uint32_t after = 0;
    VResult result = working->GetStateFlags(&after);
    if (changes) {
        result =
            changes->AddChange(position, previous.Get(), working.Get(), ChangeKind(before, after));
    }
    return result;
}

}  // namespace Corvel
