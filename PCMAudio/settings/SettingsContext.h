// The record through which the settings code reaches a codec's vault, services and
// four settings. The codec registers it as the context of its property callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Corvel {

class CVPropertyVault;
class IVServicesManager;
class IVStringService;

// A codec setting. The property callback writes settings without the codec's lock
// while codec operations read them on other threads, so every access is atomic.
using SettingValue = std::atomic<std::uint32_t>;

// Serialises every read-compute-write of a codec's settings: the property callback's,
// the settings build's with a source, and the encoding start's adoption. It is not the
// codec's lock, which the callback never takes; nothing that holds it calls back into
// the host context. Recursive, so that a host that answers a call made under it by
// changing a setting on the same thread does not deadlock.
using SettingsLock = std::recursive_mutex;

struct SettingsContext {
    CVPropertyVault* vault;              // one reference of its own
    IVStringService* stringService;      // one reference of its own (AddServiceRef)
    IVServicesManager* servicesManager;  // one reference of its own
    SettingValue* targetFormat;
    SettingValue* sampleSize;
    SettingValue* sampleRate;
    SettingValue* channelCount;
    // The codec's; null in the working copies that one call forms on its stack.
    SettingsLock* settingsLock = nullptr;
};

// The settings themselves and their lock: everything a registered callback reaches
// besides the references its context holds. Kept apart from the codec so that it can
// outlive a codec whose host could not unregister the callbacks.
struct SettingsStore {
    SettingValue targetFormat{0};
    SettingValue sampleRate{0};
    SettingValue sampleSize{0};
    SettingValue channelCount{0};
    SettingsLock lock;
};

}  // namespace Corvel
