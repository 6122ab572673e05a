// CPCMAudioCodecAdvanced: the facade that the codec hands to the host's MPEG writer.
// It holds a reference to the codec and forwards each operation to it.
#pragma once

#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "corvel/IVServices.h"
#include "corvel/ObjectModel.h"

namespace Corvel {

class CPCMAudioCodecInfo;

class CPCMAudioCodecAdvanced : public VObject<CPCMAudioCodecAdvanced, IVMPEGAdvancedAudioCodec> {
public:
    static constexpr InterfaceEntry<CPCMAudioCodecAdvanced> kInterfaceTable[] = {
        Expose<CPCMAudioCodecAdvanced, IVMPEGAdvancedAudioCodec>(),
        Expose<CPCMAudioCodecAdvanced, IVUnknown>(),
    };

    // in: either may be null; one reference held on each given.
    CPCMAudioCodecAdvanced(IVServicesManager* servicesManager, CPCMAudioCodecInfo* codec);

    // Facade lock held across the codec's call: the order is always facade, then codec.
    VResult SetOutputPathOverride(const UTF16Char* path) override;
    VResult GetOutputPathOverride(UTF16Char* buffer, std::uint32_t* length) override;
    VResult GetAdvancedFlag(bool* flag) override;
    VResult Reserved7(void* argument) override;
    VResult Reserved8(void* argument) override;

    ~CPCMAudioCodecAdvanced() override;

private:
    VPtr<IVServicesManager> servicesManager;
    VPtr<CPCMAudioCodecInfo> codec;
};

}  // namespace Corvel
