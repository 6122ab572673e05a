// Host-side objects that the plug-in is handed during a sequence: a change sink for
// previews, checking how the codec calls it, and a settings source.
#pragma once

#include "codec_sequence/Model.h"
#include "orxproperties/Properties.h"
#include "runtime/ReferenceHost.h"

namespace Corvel::CodecSequence {

// Receives the changes of previews; keeps no property.
class ChangeSink final : public IVPropertyChangeSink {
public:
    VResult Reserved1() override { return kVResultNotSupported; }
    VResult Reserved2() override { return kVResultNotSupported; }
    VResult NotifyChange(CVProperty* previous, CVProperty* changed, std::uint32_t kind) override {
        FUZZ_CHECK(kind == 1 || kind == 2 || kind == 4, "change kind " + Hex(kind));
        FUZZ_CHECK(previous && changed, "a change without both states");
        ++changes;
        return kVResultOK;
    }
    std::uint32_t changes = 0;
};

// The reference host's settings source; the sequence checks how the codec called it.
using Runtime::SettingsSource;

}  // namespace Corvel::CodecSequence
