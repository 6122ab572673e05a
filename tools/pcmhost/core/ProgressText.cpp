#include "core/ProgressText.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "core/Translation.h"

namespace PcmHost {

std::string Mebibytes(double bytes) { return FormatDecimal(bytes / (1024.0 * 1024.0), 1) + " MiB"; }

std::string Duration(double seconds) {
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600,
                  whole / 60 % 60, whole % 60);
    return text;
}

}  // namespace PcmHost
