// A headerless PCM file handed on view by view: every view whole frames of at most the
// asked size, all of them together the file's whole frames, the rest counted as dropped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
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
        copied.insert(copied.end(), scratch.begin(),
                      scratch.begin() + static_cast<std::ptrdiff_t>(got));
    }
    EXPECT_TRUE(copied == delivered);
}

constexpr std::size_t kMiB = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    FramesAndSizes, RawSourceViews,
    ::testing::Values(ViewCase{"Stereo16In4KiB", {48000, 16, 2}, 3 * kMiB + 5, 4096},
                      ViewCase{"Stereo24In4608", {48000, 24, 2}, 3 * kMiB + 5, 4608},
                      ViewCase{"Mono24In3", {48000, 24, 1}, kMiB + 2, 3},
                      ViewCase{"Stereo24OneViewToABlock", {48000, 24, 2}, 3 * kMiB + 5, 300 * 1024},
                      ViewCase{"Stereo24LargerThanAWindow", {48000, 24, 2}, 5 * kMiB + 1, 3 * kMiB},
                      ViewCase{"Stereo32OneMiB", {48000, 32, 2}, 4 * kMiB + 7, kMiB},
                      ViewCase{"Mono8ShorterThanOneView", {8000, 8, 1}, 1000, 4096},
                      ViewCase{"Stereo16NoWholeFrame", {48000, 16, 2}, 3, 4096},
                      ViewCase{"Empty", {48000, 16, 2}, 0, 4096}),
    [](const auto& test) { return std::string(test.param.name); });

// A file cut short under the reader, mapped or read: the views already handed on
// hold the file's bytes, and the source fails as cut short instead of ending early,
// whichever of its views the cut falls in.
struct CutCase {
    const char* name;
    bool mapInput;
    std::size_t capacity;
    std::size_t cutTo;
};

void PrintTo(const CutCase& value, std::ostream* out) { *out << value.name; }

class RawSourceCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(RawSourceCut, FailsAsCutShortAfterHandingOnOnlyTheFilesBytes) {
    const CutCase& c = GetParam();
    const RawFile file(4 * kMiB);
    const auto source = OpenRawSource(file.path, PcmFormat{}, c.mapInput);
    Bytes scratch(c.capacity);
    const std::span<const std::uint8_t> first = source->Next(scratch.data(), c.capacity);
    ASSERT_EQ(first.size(), c.capacity);
    ASSERT_TRUE(std::equal(first.begin(), first.end(), file.bytes.begin()));
    ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(c.cutTo)), 0);
    std::size_t delivered = first.size();
    try {
        for (;;) {
            const std::span<const std::uint8_t> view = source->Next(scratch.data(), c.capacity);
            ASSERT_FALSE(view.empty()) << "ended after " << delivered << " bytes without failing";
            ASSERT_TRUE(std::equal(view.begin(), view.end(),
                                   file.bytes.begin() + static_cast<std::ptrdiff_t>(delivered)));
            delivered += view.size();
        }
    } catch (const SourceError& error) {
        EXPECT_NE(std::string(error.what()).find("cut short"), std::string::npos) << error.what();
    }
    EXPECT_LE(delivered, std::max(c.cutTo, c.capacity));
}

INSTANTIATE_TEST_SUITE_P(MappedAndRead, RawSourceCut,
                         ::testing::Values(CutCase{"MappedWithinAView", true, kMiB, 2 * kMiB + 6},
                                           CutCase{"MappedAtAViewsEnd", true, kMiB, 3 * kMiB},
                                           CutCase{"MappedToNothing", true, kMiB, 0},
                                           CutCase{"ReadWithinAView", false, kMiB, 2 * kMiB + 6},
                                           CutCase{"ReadAtAViewsEnd", false, kMiB, 3 * kMiB},
                                           CutCase{"ReadSmallViews", false, 4608, kMiB + 10},
                                           CutCase{"ReadToTheLastByteMissing", false, kMiB,
                                                   4 * kMiB - 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// Pages of a view already handed on, lost to a cut: the copy that reads them (the
// codec's) completes with zeros instead of a crash, the loss is named for a codec that
// failed to write them, and the next view ends the job instead of going on.
TEST(RawSourceShrinking, PagesLostUnderAHandedViewReadAsZerosAndEndTheJob) {
    const RawFile file(4 * kMiB);
    const auto source = OpenRawSource(file.path, PcmFormat{});
    Bytes scratch(kMiB);
    const std::span<const std::uint8_t> view = source->Next(scratch.data(), kMiB);
    ASSERT_EQ(view.size(), kMiB);
    EXPECT_EQ(source->LossCause(), "");
    ASSERT_EQ(truncate(file.path.c_str(), 0), 0);
    EXPECT_NE(source->LossCause().find("cut short"), std::string::npos) << source->LossCause();
    const Bytes copied(view.begin(), view.end());
    EXPECT_TRUE(
        std::all_of(copied.begin(), copied.end(), [](std::uint8_t byte) { return byte == 0; }));
    EXPECT_THROW(source->Next(scratch.data(), kMiB), SourceError);
}

// A file still being written when the job starts: what it gains after it was opened
// follows in full views, each frame once, as reading it would give them.
TEST(RawSourceGrowing, BytesAddedAfterOpeningFollowInFullViews) {
    RawFile file(2 * kMiB + 4);
    const auto source = OpenRawSource(file.path, PcmFormat{});
    Bytes more(3 * kMiB + 2);
    for (std::size_t i = 0; i < more.size(); ++i) more[i] = static_cast<std::uint8_t>(i * 13 + 5);
    std::ofstream(file.path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(more.data()),
               static_cast<std::streamsize>(more.size()));
    file.bytes.insert(file.bytes.end(), more.begin(), more.end());
    const std::size_t whole = file.bytes.size() - file.bytes.size() % 4;

    Bytes scratch(kMiB);
    Bytes delivered;
    for (;;) {
        const std::span<const std::uint8_t> view = source->Next(scratch.data(), kMiB);
        if (view.empty()) break;
        if (delivered.size() + kMiB <= whole) {
            ASSERT_EQ(view.size(), kMiB) << "after " << delivered.size();
        }
        delivered.insert(delivered.end(), view.begin(), view.end());
    }
    EXPECT_TRUE(delivered ==
                Bytes(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(whole)));
    EXPECT_EQ(source->DroppedBytes(), 2u);
}

// Standard input redirected from a file: the bytes taken while looking for a header
// are the file's first, and the views that follow start with them.
TEST(RawSourceRedirected, AFileOnStandardInputGivesEveryFrameOnceAfterTheHeaderProbe) {
    const RawFile file(5 * kMiB + 3);
    const int saved = dup(STDIN_FILENO);
    const int descriptor = open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(dup2(descriptor, STDIN_FILENO), STDIN_FILENO);
    close(descriptor);
    for (const std::size_t capacity : {std::size_t{4608}, 2 * kMiB - 2}) {
        ASSERT_EQ(lseek(STDIN_FILENO, 0, SEEK_SET), 0);
        std::string header;
        const auto source = OpenStandardInput(PcmFormat{48000, 24, 2}, true, &header);
        ASSERT_NE(source, nullptr);
        Bytes scratch(capacity);
        Bytes delivered;
        for (;;) {
            const std::span<const std::uint8_t> view = source->Next(scratch.data(), capacity);
            if (view.empty()) break;
            delivered.insert(delivered.end(), view.begin(), view.end());
        }
        const std::size_t whole = file.bytes.size() - file.bytes.size() % 6;
        EXPECT_TRUE(delivered == Bytes(file.bytes.begin(),
                                       file.bytes.begin() + static_cast<std::ptrdiff_t>(whole)))
            << capacity << "-byte views";
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
}

// A pipe brings its bytes a few KiB at a time, and the bytes taken while looking for a
// header come first: the views still hold the asked size, each frame once, in order.
TEST(RawSourcePipe, ViewsGatherWholeBuffersFromShortReads) {
    const RawFile file(300 * 1024 + 3);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < file.bytes.size();) {
            const std::size_t piece = std::min<std::size_t>(1500, file.bytes.size() - at);
            const ssize_t put = write(ends[1], file.bytes.data() + at, piece);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        close(ends[1]);
    });
    const int saved = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    close(ends[0]);
    std::string header;
    {
        const auto source = OpenStandardInput(PcmFormat{48000, 24, 2}, true, &header);
        ASSERT_NE(source, nullptr);
        Bytes scratch(4608);
        Bytes delivered;
        for (;;) {
            const std::span<const std::uint8_t> view = source->Next(scratch.data(), 4608);
            if (view.empty()) break;
            if (delivered.size() + 4608 <= file.bytes.size() - file.bytes.size() % 6) {
                ASSERT_EQ(view.size(), 4608u) << "after " << delivered.size() << " bytes";
            }
            delivered.insert(delivered.end(), view.begin(), view.end());
        }
        const std::size_t whole = file.bytes.size() - file.bytes.size() % 6;
        EXPECT_TRUE(delivered == Bytes(file.bytes.begin(),
                                       file.bytes.begin() + static_cast<std::ptrdiff_t>(whole)));
        EXPECT_EQ(source->DroppedBytes(), file.bytes.size() - whole);
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    writer.join();
}

}  // namespace
}  // namespace PcmHost
