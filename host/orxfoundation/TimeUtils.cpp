#include "orxfoundation/TimeUtils.h"

#include <ctime>
#include <limits>

namespace Corvel::TimeUtils {

namespace {

UTF16String FormatLocalTime(std::time_t now) {
    std::tm parts{};
    char text[64];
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
    UTF16String result;
    result.reserve(length);
    for (std::size_t i = 0; i < length; ++i) result.push_back(static_cast<unsigned char>(shown[i]));
    return result;
}

}  // namespace

UTF16String GetSystemTimeAsString() {
    // Called once per written buffer: within one second only the clock is read and
    // the text copied. The zone is read when a thread first asks.
    thread_local std::time_t cachedSecond = std::numeric_limits<std::time_t>::min();
    thread_local UTF16String cachedText;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond || cachedText.empty()) {
        if (cachedText.empty()) tzset();
        cachedText = FormatLocalTime(now);
        cachedSecond = now;
    }
    return cachedText;
}

}  // namespace Corvel::TimeUtils
