// Host-side objects that the plug-in is handed during a sequence: a change sink for
// previews and a settings source, each checking how the codec calls it.
#pragma once

#include "codec_sequence/Model.h"
#include "orxproperties/Properties.h"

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

// A settings source whose vault query answers with a given vault, or with nothing and
// a given result.
class SettingsSource final : public VObject<SettingsSource, IVSettingsSource> {
public:
    static constexpr InterfaceEntry<SettingsSource> kInterfaceTable[] = {
        Expose<SettingsSource, IVSettingsSource>(),
        Expose<SettingsSource, IVUnknown>(),
    };
    SettingsSource(CVPropertyVault* vault, VResult answer)
        : vault(VPtr<CVPropertyVault>::Share(vault)), answer(answer) {
        TakeFirstReference();
    }

#define PCMFUZZ_UNUSED_SLOT(n) \
    VResult Reserved##n(void*) override { return kVResultNotSupported; }
    PCMFUZZ_UNUSED_SLOT(4) PCMFUZZ_UNUSED_SLOT(5) PCMFUZZ_UNUSED_SLOT(6) PCMFUZZ_UNUSED_SLOT(7)
    PCMFUZZ_UNUSED_SLOT(8) PCMFUZZ_UNUSED_SLOT(9) PCMFUZZ_UNUSED_SLOT(10) PCMFUZZ_UNUSED_SLOT(11)
    PCMFUZZ_UNUSED_SLOT(12) PCMFUZZ_UNUSED_SLOT(13) PCMFUZZ_UNUSED_SLOT(14) PCMFUZZ_UNUSED_SLOT(15)
    PCMFUZZ_UNUSED_SLOT(16) PCMFUZZ_UNUSED_SLOT(17) PCMFUZZ_UNUSED_SLOT(18) PCMFUZZ_UNUSED_SLOT(19)
    PCMFUZZ_UNUSED_SLOT(20) PCMFUZZ_UNUSED_SLOT(21) PCMFUZZ_UNUSED_SLOT(22) PCMFUZZ_UNUSED_SLOT(23)
    PCMFUZZ_UNUSED_SLOT(24) PCMFUZZ_UNUSED_SLOT(25) PCMFUZZ_UNUSED_SLOT(26)
#undef PCMFUZZ_UNUSED_SLOT

    VResult GetPropertyVault(std::uint32_t selector, CVPropertyVault** out) override {
        FUZZ_CHECK(out != nullptr, "the codec passed no place for the vault");
        FUZZ_CHECK(*out == nullptr, "the vault pointer does not start null");
        FUZZ_CHECK(selector == 0, "selector " + Hex(selector));
        if (!vault) return answer;
        vault->AddRef();
        *out = vault.Get();
        return kVResultOK;
    }

private:
    VPtr<CVPropertyVault> vault;
    VResult answer;
};

}  // namespace Corvel::CodecSequence
