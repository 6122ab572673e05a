// A stand-in module that claims to be the PCM Audio codec but is wrong: its codec
// answers a wrong four-character code and supports nothing else, so that the
// conformance check has a module to fail.
#include "corvel/IVCodecInfo.h"
#include "corvel/IVCodecIterator.h"
#include "corvel/ObjectModel.h"

namespace {

using namespace Corvel;

class WrongCodec final : public VObject<WrongCodec, IVCodecInfo2> {
public:
    static constexpr InterfaceEntry<WrongCodec> kInterfaceTable[] = {
        Expose<WrongCodec, IVCodecInfo, IVCodecInfo2>(),
        Expose<WrongCodec, IVCodecInfo2>(),
        Expose<WrongCodec, IVUnknown, IVCodecInfo2>(),
    };
    WrongCodec() { TakeFirstReference(); }

    // "PCMB": one letter off.
    VResult GetFourCC(std::uint32_t* fourCC) override {
        if (!fourCC) return kVResultNullPointer;
        *fourCC = 0x50434D42;
        return kVResultOK;
    }

    VResult GetFormatCount(std::uint32_t*) override { return kVResultNotSupported; }
    VResult GetFormatName(std::uint32_t, UTF16Char*, std::uint32_t*) override {
        return kVResultNotSupported;
    }
    VResult Reserved6(void*) override { return kVResultNotSupported; }
    VResult GetCodecName(UTF16Char*, std::uint32_t*) override { return kVResultNotSupported; }
    VResult GetLocalizedCodecName(UTF16Char*, std::uint32_t*) override {
        return kVResultNotSupported;
    }
    VResult CheckFeature() override { return kVResultNotSupported; }
    VResult GetInputCount(std::uint32_t, std::uint32_t, std::uint32_t*) override {
        return kVResultNotSupported;
    }
    VResult GetInputProperties(std::uint32_t, std::uint32_t, IVInputProperties**) override {
        return kVResultNotSupported;
    }
    VResult GetPropertyVault(CVPropertyVault**) override { return kVResultNotSupported; }
    VResult StartEncoding() override { return kVResultNotSupported; }
    VResult EndEncoding() override { return kVResultNotSupported; }
    VResult EncodeSamples(std::int32_t, std::int32_t, const void* const*,
                          const std::uint32_t*) override {
        return kVResultNotSupported;
    }
    VResult Reserved17(void*) override { return kVResultNotSupported; }
    VResult Reserved18(void*) override { return kVResultNotSupported; }
    VResult Reserved19(void*) override { return kVResultNotSupported; }
    VResult Reserved20(void*) override { return kVResultNotSupported; }
    VResult Reserved21(void*) override { return kVResultNotSupported; }
    VResult SetOutputPath(const UTF16Char*) override { return kVResultNotSupported; }
    VResult GetOutputPath(UTF16Char*, std::uint32_t*) override { return kVResultNotSupported; }
    VResult Reserved24(void*) override { return kVResultNotSupported; }
    VResult Reserved25(void*) override { return kVResultNotSupported; }
    VResult ApplySettingsSource(IVSettingsSource*) override { return kVResultNotSupported; }
    VResult GetCodecProperty(std::uint32_t, void*, void*, std::uint32_t*, void*,
                             std::uint32_t*) override {
        return kVResultNotSupported;
    }
    VResult SetLogSink(IVEncodeLog*) override { return kVResultNotSupported; }
    VResult GetLogSink(IVEncodeLog**) override { return kVResultNotSupported; }
    VResult ApplySettings(CVPropertyVault*) override { return kVResultNotSupported; }
};

class WrongIterator final : public VObject<WrongIterator, IVCodecIterator> {
public:
    static constexpr InterfaceEntry<WrongIterator> kInterfaceTable[] = {
        Expose<WrongIterator, IVCodecIterator>(),
        Expose<WrongIterator, IVUnknown>(),
    };
    WrongIterator() { TakeFirstReference(); }

    VResult GetCodecTypeCount(std::uint32_t* count) override {
        return count ? (*count = 1, kVResultOK) : kVResultNullPointer;
    }
    VResult GetCodecTypeName(std::uint32_t, UTF16Char*, std::uint32_t*) override {
        return kVResultNotSupported;
    }
    VResult Reserved1(void*) override { return kVResultOK; }
    VResult Reserved2(void*) override { return kVResultOK; }
    VResult GetCodecCount(std::uint32_t* count) override {
        return count ? (*count = 1, kVResultOK) : kVResultNullPointer;
    }
    VResult CreateCodec(std::uint32_t index, IVCodecInfo** codec) override {
        if (!codec) return kVResultNullPointer;
        if (index != 0) return kVResultOutOfRange;
        *codec = new WrongCodec();
        return kVResultOK;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) Corvel::VResult VGetCodecIterator(
    Corvel::IVCodecIterator** out, Corvel::IVServicesManager*, Corvel::IVHostContext*) {
    if (!out) return Corvel::kVResultNullPointer;
    *out = new WrongIterator();
    return Corvel::kVResultOK;
}
