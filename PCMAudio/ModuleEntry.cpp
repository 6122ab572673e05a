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
    // Re-checked under the claim: an earlier claimant may have filled the slot between
    // the first check and the claim.
    if (moduleMemoryService.load() == nullptr) {
        void* service = nullptr;
        servicesManager->AcquireService(kMemoryServiceName, 0, &service);
        moduleMemoryService.store(service);
    }
    // Released even when the host had no memory service, so that a later call with
    // another services manager may still acquire one.
    memoryServiceClaimed.store(false);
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
    if (servicesManager) AcquireMemoryServiceOnce(servicesManager);

    try {
        *out = new CPCMAudioCodecIterator(servicesManager, hostContext);
    } catch (...) {
        return kVResultCreationFailed;
    }
    return kVResultOK;
}
