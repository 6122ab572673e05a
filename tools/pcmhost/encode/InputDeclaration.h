// Declaring the incoming audio in a codec's input description, as a host does before
// StartEncoding.
#pragma once

#include "corvel/IVInputProperties.h"
#include "corvel/VResultCodes.h"
#include "encode/AudioSource.h"

namespace PcmHost {

struct DeclarationResult {
    Corvel::VResult result = Corvel::kVResultOK;
    const char* failedOperation = nullptr;  // the setter that failed, when one did
};

// Rate, channel type and count, sample size, interleaved integer PCM; stops at the
// first setter that fails.
DeclarationResult DeclareInput(Corvel::IVInputProperties& input, const PcmFormat& format);

}  // namespace PcmHost
