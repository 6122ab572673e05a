// A stand-in codec module that refuses the host, for the host's module-loading
// errors. Built twice: with REFUSE_ENTRY its entry point fails; otherwise it hands
// out an iterator whose CreateCodec reports a message and refuses.
#include "corvel/IVCodecIterator.h"
#include "corvel/IVServices.h"
#include "corvel/ObjectModel.h"
#include "orxfoundation/StringUtils.h"

namespace {

using namespace Corvel;

constexpr VResult kRefusal = kVResultNoServicesManager;

class RefusingIterator final : public VObject<RefusingIterator, IVCodecIterator> {
public:
    static constexpr InterfaceEntry<RefusingIterator> kInterfaceTable[] = {
        Expose<RefusingIterator, IVCodecIterator>(),
        Expose<RefusingIterator, IVUnknown>(),
    };
    explicit RefusingIterator(IVServicesManager* services)
        : services(VPtr<IVServicesManager>::Share(services)) {
        TakeFirstReference();
    }
    VResult GetCodecTypeCount(std::uint32_t* count) override { return *count = 1, kVResultOK; }
    VResult GetCodecTypeName(std::uint32_t, UTF16Char*, std::uint32_t*) override {
        return kVResultNotSupported;
    }
    VResult Reserved1(void*) override { return kVResultOK; }
    VResult Reserved2(void*) override { return kVResultOK; }
    VResult GetCodecCount(std::uint32_t* count) override { return *count = 1, kVResultOK; }
    VResult CreateCodec(std::uint32_t, IVCodecInfo**) override {
        void* service = nullptr;
        services->AcquireService(kErrorServiceName, 0, &service);
        if (auto* errors = static_cast<IVErrorService*>(service)) {
            const UTF16String name = StringUtils::VAsciiToUTF16("Refusing module");
            const UTF16String message = StringUtils::VAsciiToUTF16("This module makes no codecs.");
            errors->Report(kRefusal, 2, name.c_str(), message.c_str());
            services->ReleaseService(kErrorServiceName, 0, &service);
        }
        return kRefusal;
    }

private:
    VPtr<IVServicesManager> services;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) Corvel::VResult VGetCodecIterator(
    Corvel::IVCodecIterator** out, Corvel::IVServicesManager* services, Corvel::IVHostContext*) {
#ifdef REFUSE_ENTRY
    (void)out;
    (void)services;
    return Corvel::kVResultCreationFailed;
#else
    *out = new RefusingIterator(services);
    return Corvel::kVResultOK;
#endif
}
