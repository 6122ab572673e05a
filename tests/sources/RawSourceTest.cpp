// A headerless PCM file handed on view by view: every view whole frames of at most the
// asked size, all of them together the file's whole frames, the rest counted as dropped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encode/AudioSource.h"

namespace PcmHost {
namespace {

using Bytes = std::vector<std::uint8_t>;

class RawFile {
public:
    explicit RawFile(std::size_t size) {
        std::string pattern = ::testing::TempDir() + "raw-source-XXXXXX";
        const int descriptor = mkstemp(pattern.data());
        EXPECT_GE(descriptor, 0);
        close(descriptor);
        path = pattern;
        bytes.resize(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    }
    ~RawFile() { std::filesystem::remove(path); }

    std::string path;
    Bytes bytes;
};

struct ViewCase {
    const char* name;
    PcmFormat format;
    std::size_t fileSize;
    std::size_t capacity;  // a multiple of the frame size, as the host asks
};

void PrintTo(const ViewCase& value, std::ostream* out) { *out << value.name; }

class RawSourceViews : public ::testing::TestWithParam<ViewCase> {};

TEST_P(RawSourceViews, HandOnEveryWholeFrameOnce) {
    const ViewCase& c = GetParam();
    const RawFile file(c.fileSize);
    const auto source = OpenRawSource(file.path, c.format);
    const std::size_t frame = c.format.FrameBytes();
    const std::size_t whole = c.fileSize - c.fileSize % frame;
    ASSERT_EQ(source->TotalBytes(), whole);

    Bytes scratch(c.capacity);
    Bytes delivered;
    for (;;) {
        const std::span<const std::uint8_t> view = source->Next(scratch.data(), c.capacity);
        if (view.empty()) break;
        ASSERT_LE(view.size(), c.capacity);
        ASSERT_EQ(view.size() % frame, 0u) << "after " << delivered.size() << " bytes";
        delivered.insert(delivered.end(), view.begin(), view.end());
    }
    EXPECT_TRUE(delivered == Bytes(file.bytes.begin(), file.bytes.begin() + whole));
    EXPECT_EQ(source->DroppedBytes(), c.fileSize - whole);
    // Read, which copies, delivers the same frames.
    const auto again = OpenRawSource(file.path, c.format);
    Bytes copied;
    for (std::size_t got; (got = again->Read(scratch.data(), c.capacity)) > 0;) {
        copied.insert(copied.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(got));
    }
    EXPECT_TRUE(copied == delivered);
}

constexpr std::size_t kMiB = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    FramesAndSizes, RawSourceViews,
    ::testing::Values(
        ViewCase{"Stereo16In4KiB", {48000, 16, 2}, 3 * kMiB + 5, 4096},
        ViewCase{"Stereo24In4608", {48000, 24, 2}, 3 * kMiB + 5, 4608},
        ViewCase{"Mono24In3", {48000, 24, 1}, kMiB + 2, 3},
        ViewCase{"Stereo24LargerThanAWindow", {48000, 24, 2}, 5 * kMiB + 1, 3 * kMiB},
        ViewCase{"Stereo32OneMiB", {48000, 32, 2}, 4 * kMiB + 7, kMiB},
        ViewCase{"Mono8ShorterThanOneView", {8000, 8, 1}, 1000, 4096},
        ViewCase{"Stereo16NoWholeFrame", {48000, 16, 2}, 3, 4096},
        ViewCase{"Empty", {48000, 16, 2}, 0, 4096}),
    [](const auto& test) { return std::string(test.param.name); });

// A file cut short under the reader: the bytes of a view it already holds are gone.
// The job ends with a message and exit status 1, not with a crash.
TEST(RawSourceShrinking, AFileCutUnderTheReaderEndsTheJobWithAMessage) {
    const RawFile file(2 * kMiB);
    EXPECT_EXIT(
        {
            const auto source = OpenRawSource(file.path, PcmFormat{});
            Bytes scratch(kMiB);
            const std::span<const std::uint8_t> view = source->Next(scratch.data(), kMiB);
            if (truncate(file.path.c_str(), 0) != 0) std::_Exit(3);
            volatile std::uint64_t sum = 0;
            for (std::uint8_t byte : view) sum = sum + byte;
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(1), "the input file shrank while it was read");
}

}  // namespace
}  // namespace PcmHost
