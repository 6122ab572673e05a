// Builds the "Basic Audio Settings" group, or adopts a source vault's settings.
#pragma once

#include "corvel/IVHostContext.h"
#include "corvel/VTypes.h"

namespace Corvel {

class CPCMAudioCodecInfo;
class CVPropertyVault;
class CVModifiedPropIterator;

// Takes the codec's lock (recursively). source null: empties the vault, creates the
// group and its three properties and registers OnPropertyChanged for 406, 12, 13, 14.
VResult BuildSettings(CPCMAudioCodecInfo& codec, CVPropertyVault* source);

// The property callback registered with the host context. Takes no codec lock.
VResult OnPropertyChanged(CVProperty* previous, CVProperty* proposed,
                          IVPropertyChangeSink* sink, void* context, std::uint32_t mode);

// Recomputes setting property `id` of the vault for the context's target format;
// with a change list, works on a clone and records the change.
VResult RefreshProperty(std::uint32_t id, CVPropertyVault* vault,
                        CVModifiedPropIterator* changes, struct SettingsContext* context);

}  // namespace Corvel
