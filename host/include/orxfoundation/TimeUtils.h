// Clock helpers of the host foundation.
#pragma once

#include "corvel/VTypes.h"
#include "orxfoundation/Export.h"

namespace Corvel::TimeUtils {

// The local wall-clock time as "YYYY-MM-DD HH:MM:SS", for log lines. Any thread; cheap
// enough to call once per written buffer.
ORXFOUNDATION_API UTF16String GetSystemTimeAsString();

}  // namespace Corvel::TimeUtils
