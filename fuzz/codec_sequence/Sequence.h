// One seeded sequence of host calls on a fresh reference host, checked against the
// model as it goes and at the end, when everything is released.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include "runtime/ReferenceHost.h"

namespace Corvel::CodecSequence {

void RunSequence(FuzzedDataProvider& data, const Runtime::ReferenceHostOptions& options);

}  // namespace Corvel::CodecSequence
