#include "validate/threads/Workers.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

namespace PcmHost::Validate {

void RunWithWatchdog(Reporter& reporter, std::string_view name, int seconds,
                     std::vector<std::function<void()>> workers) {
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        std::size_t finished = 0;
    };
    auto shared = std::make_shared<Shared>();
    std::vector<std::thread> threads;
    for (auto& work : workers) {
        threads.emplace_back([shared, work = std::move(work)] {
            work();
            std::lock_guard hold(shared->lock);
            ++shared->finished;
            shared->done.notify_all();
        });
    }
    std::unique_lock hold(shared->lock);
    const bool ended = shared->done.wait_for(hold, std::chrono::seconds(seconds),
                                             [&] { return shared->finished == threads.size(); });
    if (!ended) {
        reporter.Fail(name, "the threads did not finish within " + std::to_string(seconds) +
                                " s (" + std::to_string(shared->finished) + " of " +
                                std::to_string(threads.size()) + " ended): a deadlock or a hang");
        reporter.Finish();
        _exit(0);
    }
    hold.unlock();
    for (std::thread& thread : threads) thread.join();
}

}  // namespace PcmHost::Validate
