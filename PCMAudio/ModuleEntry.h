// The module's exported entry point and its module-wide state.
#pragma once

#include <atomic>

#include "corvel/IVCodecIterator.h"
#include "corvel/IVHostContext.h"
#include "corvel/IVServices.h"

namespace Corvel {

// The services manager of the latest entry call that had an out pointer; no reference.
extern std::atomic<IVServicesManager*> moduleServicesManager;
// The host's memory service, acquired once per process by the first entry call with a
// services manager, and kept.
extern std::atomic<void*> moduleMemoryService;

}  // namespace Corvel

// in: out place for the iterator, services manager or null, host context or null.
// out: *out = a new iterator whose first reference is the caller's.
extern "C" __attribute__((visibility("default"))) Corvel::VResult VGetCodecIterator(
    Corvel::IVCodecIterator** out, Corvel::IVServicesManager* servicesManager,
    Corvel::IVHostContext* hostContext);
