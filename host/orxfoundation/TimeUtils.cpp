#include "orxfoundation/TimeUtils.h"

#include <cstddef>
#include <ctime>

namespace Corvel::TimeUtils {

namespace {

// "YYYY-MM-DD HH:MM:SS", with room for years past 9999.
constexpr std::size_t kTextCapacity = 32;

// One thread's text of the current second. Trivially constructible and destructible,
// so that reaching it costs no guard or exit registration per call.
struct CachedText {
    std::time_t second;
    std::size_t length;  // 0 until the thread first asks
    UTF16Char text[kTextCapacity];
};

void FormatLocalTime(std::time_t now, CachedText& cache) {
    std::tm parts{};
    char text[kTextCapacity];
    std::size_t length = 0;
    if (localtime_r(&now, &parts)) {
        length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    // A clock that cannot be broken down still yields a line of the usual shape.
    const char* shown = text;
    if (length == 0) {
        shown = "0000-00-00 00:00:00";
        length = 19;
    }
    for (std::size_t i = 0; i < length; ++i) cache.text[i] = static_cast<unsigned char>(shown[i]);
    cache.length = length;
    cache.second = now;
}

}  // namespace

UTF16String GetSystemTimeAsString() {
    // Called once per written buffer: within one second only the clock is read and
    // the text copied. The zone is read when a thread first asks.
    thread_local CachedText cache{};
    const std::time_t now = std::time(nullptr);
    if (cache.length == 0 || now != cache.second) {
        if (cache.length == 0) tzset();
        FormatLocalTime(now, cache);
    }
    return UTF16String(cache.text, cache.length);
}

}  // namespace Corvel::TimeUtils
