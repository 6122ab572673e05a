#include "ModuleEntry.h"

#include <new>

#include "CodecIterator.h"
#include "corvel/VResultCodes.h"

namespace Corvel {

std::atomic<IVServicesManager*> moduleServicesManager{nullptr};
std::atomic<void*> moduleMemoryService{nullptr};

namespace {

// Claimed by the one entry call that is acquiring the memory service. Hosts may call
// the entry point from several threads at once; without the claim two of them could
// both see an empty slot and acquire the service twice, leaking one reference.
std::atomic<bool> memoryServiceClaimed{false};

void AcquireMemoryServiceOnce(IVServicesManager* servicesManager) {
    if (moduleMemoryService.load() != nullptr) return;
    bool expected = false;
    // A call that loses the claim does not wait: the service is never used by the
    // module, so nothing depends on it being present when the call returns.
    if (!memoryServiceClaimed.compare_exchange_strong(expected, true)) return;
    // Released on every way out, an acquisition that throws included: a claim left
    // behind would keep every later entry call from acquiring the service.
    struct ClaimRelease {
        ~ClaimRelease() { memoryServiceClaimed.store(false); }
    } claimRelease;
    // Re-checked under the claim: an earlier claimant may have filled the slot between
    // the first check and the claim.
    if (moduleMemoryService.load() == nullptr) {
        void* service = nullptr;
        servicesManager->AcquireService(kMemoryServiceName, 0, &service);
        moduleMemoryService.store(service);
    }
}

}  // namespace
}  // namespace Corvel

// The memory service is kept for the life of the process and never given back: at
// unload the services manager that issued it may already be gone.
extern "C" Corvel::VResult VGetCodecIterator(Corvel::IVCodecIterator** out,
                                             Corvel::IVServicesManager* servicesManager,
                                             Corvel::IVHostContext* hostContext) {
    using namespace Corvel;
    if (!out) return kVResultNullPointer;

    moduleServicesManager.store(servicesManager);

    // The host's own acquisition may throw too (it allocates); no exception may leave
    // an exported C function.
    try {
        if (servicesManager) AcquireMemoryServiceOnce(servicesManager);
        *out = new CPCMAudioCodecIterator(servicesManager, hostContext);
    } catch (...) {
        return kVResultCreationFailed;
    }
    return kVResultOK;
}
