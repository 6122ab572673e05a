#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {

ReferenceHost::ReferenceHost(const ReferenceHostOptions& options) : stringService(nullptr) {
    try {
        servicesManager = MakeObject<ServicesManager>();
        if (options.memoryService) {
            memoryService = MakeObject<MemoryService>();
            servicesManager->RegisterService(kMemoryServiceName, 0, memoryService.Get());
        }
        if (options.stringService) {
            stringService = new StringService();
            servicesManager->RegisterStringService(kStringServiceName, 0, stringService);
        }
        if (options.errorService) {
            errorService = MakeObject<ErrorService>();
            servicesManager->RegisterService(kErrorServiceName, 0, errorService.Get());
        }
        hostContext = MakeObject<HostContext>(options.initialTargetFormat);
        logSink = MakeObject<EncodeLogSink>();
    } catch (...) {
        // The other members release themselves; the string service is held by hand.
        if (stringService) stringService->DropServiceRef();
        throw;
    }
}

// Users first (the log sink and the host context, on which plug-in objects may still
// hold references of their own), then the manager, which drops its references to the
// services, and last the host's own references to them.
ReferenceHost::~ReferenceHost() {
    logSink.Reset();
    hostContext.Reset();
    servicesManager.Reset();
    errorService.Reset();
    memoryService.Reset();
    if (stringService) std::exchange(stringService, nullptr)->DropServiceRef();
}

}  // namespace Corvel::Runtime
