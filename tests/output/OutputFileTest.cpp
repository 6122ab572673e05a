// New outputs take the mode open(2) would give them, also when the workers of a batch
// prepare theirs at the same time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "encode/OutputFile.h"

namespace PcmHost {
namespace {

// Sets a umask for the test and puts the old one back.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved(umask(mask)) {}
    ~ScopedUmask() { umask(saved); }

private:
    mode_t saved;
};

TEST(OutputFileMode, WorkersPreparingAtOnceKeepTheProcessUmask) {
    const std::filesystem::path folder = ::testing::TempDir() + "output-mode";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const ScopedUmask mask(027);
    constexpr int kWorkers = 8;
    constexpr int kRounds = 300;
    std::atomic<int> wrongModes{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string name = (folder / ("out-" + std::to_string(w) + "-" +
                                                    std::to_string(r) + ".wav")).string();
                std::string error;
                const auto output = OutputFile::Prepare(name, false, &error);
                if (!output) {
                    ++failures;
                    continue;
                }
                struct stat status {};
                if (stat(output->CodecPath().c_str(), &status) != 0 ||
                    (status.st_mode & 07777) != 0640) {
                    ++wrongModes;
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrongModes.load(), 0);
    // Reading the mask must not have changed it.
    const mode_t now = umask(027);
    EXPECT_EQ(now, mode_t{027});
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace PcmHost
