// Test support: a reference host with the plug-in linked in, entered through
// VGetCodecIterator as a host enters it, and white-box access to a codec's state.
#pragma once

#include <string>
#include <vector>

#include "ModuleEntry.h"
#include "codec/CodecInfo.h"
#include "corvel/IVCodecInfo.h"
#include "corvel/IVCodecIterator.h"
#include "corvel/ObjectModel.h"
#include "runtime/ReferenceHost.h"

namespace Corvel {

// Reads the members that the host cannot see, for assertions only.
struct CodecTestAccess {
    static std::uint32_t TargetFormat(CPCMAudioCodecInfo& c) { return c.targetFormat.load(); }
    static std::uint32_t SampleRate(CPCMAudioCodecInfo& c) { return c.sampleRate.load(); }
    static std::uint32_t SampleSize(CPCMAudioCodecInfo& c) { return c.sampleSize.load(); }
    static std::uint32_t ChannelCount(CPCMAudioCodecInfo& c) { return c.channelCount.load(); }
    static void SetTargetFormat(CPCMAudioCodecInfo& c, std::uint32_t v) { c.targetFormat.store(v); }
    static void SetSampleRate(CPCMAudioCodecInfo& c, std::uint32_t v) { c.sampleRate.store(v); }
    static void SetSampleSize(CPCMAudioCodecInfo& c, std::uint32_t v) { c.sampleSize.store(v); }
    static void SetChannelCount(CPCMAudioCodecInfo& c, std::uint32_t v) { c.channelCount.store(v); }
    static std::uint32_t Flags(CPCMAudioCodecInfo& c) { return c.flags; }
    static void SetFlags(CPCMAudioCodecInfo& c, std::uint32_t v) { c.flags = v; }
    static std::vector<std::uint32_t> CallbackIds(CPCMAudioCodecInfo& c) { return c.callbackIds; }
    static bool SessionOpen(CPCMAudioCodecInfo& c) { return c.writeStream != nullptr; }
    static CWriteStream* Stream(CPCMAudioCodecInfo& c) { return c.writeStream.get(); }
    static std::uint32_t BytesWritten(CPCMAudioCodecInfo& c) { return c.bytesWritten; }
    static SettingsContext* Settings(CPCMAudioCodecInfo& c) { return c.settingsContext.get(); }
    static CVPropertyVault* Vault(CPCMAudioCodecInfo& c) { return c.propertyVault.Get(); }
    static DepthLock& Lock(CPCMAudioCodecInfo& c) { return c.stateLock; }
};

namespace Testing {

// The codec object behind a host's interface pointer.
inline CPCMAudioCodecInfo& CodecOf(IVCodecInfo* codec) {
    return *static_cast<CPCMAudioCodecInfo*>(static_cast<IVCodecInfo2*>(codec));
}

// A host with every service, an iterator from the entry point, and codecs on demand.
struct PluginHost {
    explicit PluginHost(const Runtime::ReferenceHostOptions& options = {}) : host(options) {
        VGetCodecIterator(iterator.Put(), host.servicesManager.Get(), host.hostContext.Get());
    }

    // A new codec with the caller's reference, or null with the result in *result.
    VPtr<IVCodecInfo2> CreateCodec(VResult* result = nullptr) {
        IVCodecInfo* codec = nullptr;
        VResult code = iterator->CreateCodec(0, &codec);
        if (result) *result = code;
        return VPtr<IVCodecInfo2>::Adopt(static_cast<IVCodecInfo2*>(codec));
    }

    Runtime::ReferenceHost host;
    VPtr<IVCodecIterator> iterator;
};

inline UTF16String U16(const char* text) { return Runtime::ToUTF16(text); }
inline std::string U8(const UTF16Char* text) { return Runtime::ToUTF8(text); }

}  // namespace Testing
}  // namespace Corvel
