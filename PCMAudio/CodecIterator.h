// CPCMAudioCodecIterator: what VGetCodecIterator hands out. It reports one codec kind,
// "Audio", and one codec, and creates fully initialised codecs.
#pragma once

#include "corvel/IVCodecIterator.h"
#include "corvel/IVHostContext.h"
#include "corvel/IVServices.h"
#include "corvel/ObjectModel.h"

namespace Corvel {

class CPCMAudioCodecIterator : public VObject<CPCMAudioCodecIterator, IVCodecIterator> {
public:
    static constexpr InterfaceEntry<CPCMAudioCodecIterator> kInterfaceTable[] = {
        Expose<CPCMAudioCodecIterator, IVCodecIterator>(),
        Expose<CPCMAudioCodecIterator, IVUnknown>(),
    };

    // in: either may be null; the iterator holds one reference to each given.
    CPCMAudioCodecIterator(IVServicesManager* servicesManager, IVHostContext* hostContext);

    VResult GetCodecTypeCount(std::uint32_t* count) override;
    VResult GetCodecTypeName(std::uint32_t index, UTF16Char* buffer,
                             std::uint32_t* length) override;
    VResult Reserved1(void* argument) override;
    VResult Reserved2(void* argument) override;
    VResult GetCodecCount(std::uint32_t* count) override;
    VResult CreateCodec(std::uint32_t index, IVCodecInfo** codec) override;

    ~CPCMAudioCodecIterator() override;

private:
    VPtr<IVServicesManager> servicesManager;
    VPtr<IVHostContext> hostContext;
};

}  // namespace Corvel
