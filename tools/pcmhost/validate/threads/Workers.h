// Worker threads for the thread checks: run at once under a watchdog, with findings
// that every worker may add to.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "validate/Validate.h"

namespace PcmHost::Validate {

inline constexpr int kWatchdogSeconds = 20;

// Runs the workers at once; a run that does not end in time is reported as a failure
// of the check named and ends the area, since threads that hang cannot be joined.
void RunWithWatchdog(Reporter& reporter, std::string_view name, int seconds,
                     std::vector<std::function<void()>> workers);

// Findings shared by worker threads.
class SharedFindings {
public:
    void Add(const std::string& text) {
        std::lock_guard hold(lock);
        if (findings.Count() < 20) findings.Add(text);
    }
    void Merge(const Findings& other, const std::string& context) {
        if (other.Empty()) return;
        std::lock_guard hold(lock);
        findings.Merge(other, context);
    }
    Findings Take() {
        std::lock_guard hold(lock);
        return findings;
    }

private:
    std::mutex lock;
    Findings findings;
};

}  // namespace PcmHost::Validate
