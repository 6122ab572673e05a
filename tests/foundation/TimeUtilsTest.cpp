#include <gtest/gtest.h>
#include <regex.h>

#include <string>
#include <thread>

#include "FoundationTestSupport.h"
#include "orxfoundation/TimeUtils.h"

namespace Corvel {
namespace {

bool HasLogTimeShape(const UTF16String& text) {
    regex_t shape;
    const char* pattern =
        "^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01]) "
        "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$";
    if (regcomp(&shape, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool matches = regexec(&shape, Testing::Describe(text).c_str(), 0, nullptr, 0) == 0;
    regfree(&shape);
    return matches;
}

TEST(TimeUtils, SystemTimeHasTheLogShapeOnEveryThread) {
    const UTF16String first = TimeUtils::GetSystemTimeAsString();
    EXPECT_TRUE(HasLogTimeShape(first)) << Testing::Describe(first);
    // The second call in a row is served from the thread's cache.
    const UTF16String second = TimeUtils::GetSystemTimeAsString();
    EXPECT_TRUE(HasLogTimeShape(second)) << Testing::Describe(second);
    UTF16String fromOtherThread;
    std::thread([&] { fromOtherThread = TimeUtils::GetSystemTimeAsString(); }).join();
    EXPECT_TRUE(HasLogTimeShape(fromOtherThread)) << Testing::Describe(fromOtherThread);
}

}  // namespace
}  // namespace Corvel
