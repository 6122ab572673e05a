// Builds the "Basic Audio Settings" group, or adopts a source vault's settings.
#pragma once

#include "corvel/IVHostContext.h"
#include "corvel/VTypes.h"
#include "settings/SettingsContext.h"

namespace Corvel {

class CPCMAudioCodecInfo;
class CVPropertyVault;
class CVModifiedPropIterator;

// Takes the codec's lock (recursively). source null: empties the vault, creates the
// group and its three properties and registers OnPropertyChanged for 406, 12, 13, 14;
// kVResultCreationFailed when an exception stopped it part way (what was made stays).
VResult BuildSettings(CPCMAudioCodecInfo& codec, CVPropertyVault* source);

// The property callback registered with the host context, with the codec's
// SettingsContext as context. Takes no codec lock: it reads the settings at its start
// and, in mode 0 only, writes them back at its end; mode 2 works on clones and reports
// each recomputed property to the sink.
VResult OnPropertyChanged(CVProperty* previous, CVProperty* proposed, IVPropertyChangeSink* sink,
                          void* context, std::uint32_t mode);

// Recomputes setting property `id` of the vault for the context's target format;
// with a change list, works on a clone and records the change.
VResult RefreshProperty(std::uint32_t id, CVPropertyVault* vault, CVModifiedPropIterator* changes,
                        SettingsContext* context);

}  // namespace Corvel
