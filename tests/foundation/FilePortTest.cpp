#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "FoundationTestSupport.h"
#include "corvel/VResultCodes.h"
#include "orxfoundation/FilePort.h"

namespace Corvel {
namespace {

using Testing::ReadFileBytes;
using Testing::ScopedWriteFunction;
using Testing::W;

std::vector<std::filesystem::path> Entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

class FilePortTest : public ::testing::Test {
protected:
    Testing::ScratchDirectory scratch;
    CFilePort port{kFilePortAccessWrite, 0};
};

TEST_F(FilePortTest, CreatesAFileUnderItsUTF8Name) {
    const UTF16String path = scratch.WidePath(u"Aufnahme \u00FC \U0001F3B5.wav");
    ASSERT_EQ(port.Open(path.c_str()), kVResultOK);
    ASSERT_EQ(port.WriteAll("RIFF", 4), kVResultOK);
    ASSERT_EQ(port.Close(), kVResultOK);

    const std::filesystem::path expectedName("Aufnahme \xC3\xBC \xF0\x9F\x8E\xB5.wav");
    ASSERT_EQ(Entries(scratch.Path()), std::vector{expectedName});
    EXPECT_EQ(ReadFileBytes(scratch.Path() / expectedName),
              (std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}));
}

TEST_F(FilePortTest, RefusesMalformedOrNullPathWithoutCreatingAnything) {
    UTF16String path = scratch.WidePath(u"take");
    path.push_back(0xD83C);  // a high surrogate with nothing after it
    EXPECT_EQ(port.Open(path.c_str()), kVResultBadValue);
    EXPECT_EQ(port.Open(nullptr), kVResultNullPointer);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(Entries(scratch.Path()).empty());
}

TEST_F(FilePortTest, ReportsTheOperatingSystemErrorOfAFailedOpen) {
    const UTF16String path = scratch.WidePath(u"missing/take1.wav");
    EXPECT_EQ(port.Open(path.c_str()), kVResultIOError);
    EXPECT_EQ(port.LastError(), ENOENT);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.WriteAll("x", 1), kVResultIOError);
}

TEST_F(FilePortTest, TruncatesAnExistingFileAndRefusesASecondOpen) {
    const std::filesystem::path file = scratch.Path() / "take1.wav";
    std::ofstream(file) << "old content";
    const UTF16String path = scratch.WidePath(u"take1.wav");
    ASSERT_EQ(port.Open(path.c_str()), kVResultOK);
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(port.Open(path.c_str()), kVResultFailed);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Close(), kVResultOK);
    EXPECT_EQ(port.Close(), kVResultOK);
}

// Interrupts every other call and lets the rest move at most 7 bytes.
int interruptedCalls = 0;
int writeCalls = 0;
ssize_t InterruptingShortWrite(int descriptor, const void* data, std::size_t size) {
    if (++writeCalls % 2 == 1) {
        ++interruptedCalls;
        errno = EINTR;
        return -1;
    }
    return ::write(descriptor, data, std::min<std::size_t>(size, 7));
}

TEST_F(FilePortTest, RetriesInterruptedAndShortWrites) {
    ASSERT_EQ(port.Open(scratch.WidePath(u"take1.wav").c_str()), kVResultOK);
    const std::vector<std::uint8_t> data = Pattern(1000);
    interruptedCalls = writeCalls = 0;
    {
        ScopedWriteFunction hook(&InterruptingShortWrite);
        ASSERT_EQ(port.WriteAll(data.data(), data.size()), kVResultOK);
    }
    EXPECT_GE(interruptedCalls, 1000 / 7);
    ASSERT_EQ(port.Close(), kVResultOK);
    EXPECT_EQ(ReadFileBytes(scratch.Path() / "take1.wav"), data);
}

ssize_t WritesNothing(int, const void*, std::size_t) { return 0; }

TEST_F(FilePortTest, AWriteThatMovesNothingIsAFailure) {
    ASSERT_EQ(port.Open(scratch.WidePath(u"take1.wav").c_str()), kVResultOK);
    ScopedWriteFunction hook(&WritesNothing);
    EXPECT_EQ(port.WriteAll("data", 4), kVResultIOError);
    EXPECT_EQ(port.LastError(), EIO);
}

TEST_F(FilePortTest, SeekMovesTheOffsetWithoutShorteningTheFile) {
    ASSERT_EQ(port.Open(scratch.WidePath(u"take1.wav").c_str()), kVResultOK);
    ASSERT_EQ(port.WriteAll("abcdef", 6), kVResultOK);
    ASSERT_EQ(port.Seek(1), kVResultOK);
    ASSERT_EQ(port.WriteAll("XY", 2), kVResultOK);
    ASSERT_EQ(port.Close(), kVResultOK);
    EXPECT_EQ(ReadFileBytes(scratch.Path() / "take1.wav"),
              (std::vector<std::uint8_t>{'a', 'X', 'Y', 'd', 'e', 'f'}));
    EXPECT_EQ(port.Seek(0), kVResultIOError) << "a closed port cannot seek";
}

}  // namespace
}  // namespace Corvel
