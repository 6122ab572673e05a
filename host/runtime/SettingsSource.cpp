#include "orxproperties/Properties.h"
#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {

SettingsSource::SettingsSource(CVPropertyVault* vault, VResult result)
    : vault(VPtr<CVPropertyVault>::Share(vault)), result(result) {
    TakeFirstReference();
}

SettingsSource::~SettingsSource() = default;

VResult SettingsSource::GetPropertyVault(std::uint32_t selector, CVPropertyVault** out) {
    {
        std::lock_guard hold(lock);
        calls.push_back({selector, out != nullptr, out != nullptr && *out == nullptr});
    }
    if (!out) return kVResultNullPointer;
    if (vault) vault->AddRef();
    *out = vault.Get();
    return result;
}

std::vector<SettingsSource::Call> SettingsSource::Calls() const {
    std::lock_guard hold(lock);
    return calls;
}

}  // namespace Corvel::Runtime
