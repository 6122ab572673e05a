// The record through which the settings code reaches a codec's vault, services and
// four settings. The codec registers it as the context of its property callbacks.
#pragma once

#include <atomic>
#include <cstdint>

namespace Corvel {

class CVPropertyVault;
class IVServicesManager;
class IVStringService;

// A codec setting. The property callback writes settings without the codec's lock
// while codec operations read them on other threads, so every access is atomic.
using SettingValue = std::atomic<std::uint32_t>;

struct SettingsContext {
    CVPropertyVault* vault;               // one reference of its own
    IVStringService* stringService;       // one reference of its own (AddServiceRef)
    IVServicesManager* servicesManager;   // one reference of its own
    SettingValue* targetFormat;
    SettingValue* sampleSize;
    SettingValue* sampleRate;
    SettingValue* channelCount;
};

}  // namespace Corvel
