// New outputs take the mode open(2) would give them, also when the workers of a batch
// prepare theirs at the same time; a name that appears while a job runs is never
// replaced without force; an owner's cancellation ends the commit into a FIFO without
// a reader, or with one that stalls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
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
                const std::string name =
                    (folder / ("out-" + std::to_string(w) + "-" + std::to_string(r) + ".wav"))
                        .string();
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

std::string Contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void Put(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

struct AppearedCase {
    const char* name;
    bool force;
    bool keepWhenTaken;  // the job's audio came from a stream
};

class NameThatAppeared : public ::testing::TestWithParam<AppearedCase> {
protected:
    const Corvel::Testing::ScratchDirectory scratch{"output-appeared"};
    const std::filesystem::path& folder = scratch.Path();
};

// Prepared while the name was free; another program writes the name before the
// commit. Without force its file stays and the result is kept beside it or removed.
TEST_P(NameThatAppeared, IsReplacedOnlyWithForce) {
    const AppearedCase& c = GetParam();
    const std::string destination = (folder / "precious.wav").string();
    std::string error;
    auto output = OutputFile::Prepare(destination, c.force, &error);
    ASSERT_TRUE(output) << error;
    const std::string temporary = output->CodecPath();
    Put(temporary, "the job's result");
    Put(destination, "someone's file");
    const std::string problem = output->Commit(false, c.keepWhenTaken);
    output.reset();
    if (c.force) {
        EXPECT_EQ(problem, "");
        EXPECT_EQ(Contents(destination), "the job's result");
        EXPECT_FALSE(std::filesystem::exists(temporary));
        return;
    }
    EXPECT_NE(problem.find(destination + " appeared while the job ran and was kept"),
              std::string::npos)
        << problem;
    EXPECT_EQ(Contents(destination), "someone's file");
    EXPECT_EQ(std::filesystem::exists(temporary), c.keepWhenTaken);
    EXPECT_EQ(problem.find(temporary) != std::string::npos, c.keepWhenTaken) << problem;
    if (c.keepWhenTaken) {
        EXPECT_EQ(Contents(temporary), "the job's result");
    }
}

INSTANTIATE_TEST_SUITE_P(Commits, NameThatAppeared,
                         ::testing::Values(AppearedCase{"FromAFile", false, false},
                                           AppearedCase{"FromAStream", false, true},
                                           AppearedCase{"Forced", true, false}),
                         [](const auto& row) { return std::string(row.param.name); });

class CancelledCommit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); }

    // A streamed output of the FIFO, its temporary file holding count bytes.
    std::unique_ptr<OutputFile> Prepared(std::size_t count) {
        std::string error;
        auto output = OutputFile::Prepare(fifo, false, &error, &cancelled);
        EXPECT_TRUE(output) << error;
        if (output) Put(output->CodecPath(), std::string(count, 'x'));
        return output;
    }

    const Corvel::Testing::ScratchDirectory scratch{"output-cancelled"};
    const std::string fifo = (scratch.Path() / "take.wav").string();
    std::atomic<bool> cancelled{false};
};

TEST_F(CancelledCommit, EndsTheWaitForAReaderAndLeavesNothing) {
    auto output = Prepared(100);
    ASSERT_TRUE(output);
    const std::string temporary = output->CodecPath();
    cancelled = true;
    EXPECT_EQ(output->Commit(false, true), "cannot open " + fifo + ": Operation canceled");
    EXPECT_FALSE(output->Interrupted());
    output.reset();
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
}

// The reader holds the FIFO open and never reads: the commit stalls once the pipe is
// full, and only the cancellation ends it.
TEST_F(CancelledCommit, EndsTheCopyIntoAReaderThatStalls) {
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::size_t total = 4 * static_cast<std::size_t>(capacity);
    auto output = Prepared(total);
    ASSERT_TRUE(output);
    std::string problem;
    std::thread committing([&] { problem = output->Commit(false, true); });
    int waiting = 0;
    // The copy has begun once the pipe holds bytes; it cannot end, the file being larger.
    while (ioctl(reader, FIONREAD, &waiting) == 0 && waiting == 0) std::this_thread::yield();
    cancelled = true;
    committing.join();
    ASSERT_EQ(ioctl(reader, FIONREAD, &waiting), 0);
    EXPECT_GT(waiting, 0);
    EXPECT_EQ(problem, "cannot write " + fifo + ": Operation canceled; " + fifo + " received " +
                           std::to_string(waiting) + " of " + std::to_string(total) +
                           " bytes, not a whole file");
    EXPECT_FALSE(output->Interrupted());
    close(reader);
}

}  // namespace
}  // namespace PcmHost
