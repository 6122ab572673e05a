#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FoundationTestSupport.h"
#include "corvel/VResultCodes.h"
#include "orxfoundation/FilePort.h"
#include "orxfoundation/WriteStream.h"

namespace Corvel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Testing::ReadFileBytes;
using Testing::ScopedWriteFunction;

Bytes Pattern(std::size_t size, std::uint8_t seed = 1) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class WriteStreamTest : public ::testing::Test {
protected:
    std::filesystem::path FilePath() const { return scratch.Path() / "take1.wav"; }

    // A stream that owns a port on FilePath().
    std::unique_ptr<CWriteStream> OpenStream(CorvByteOrdering order = kCorvByteOrderLittleEndian,
                                             std::uint32_t bufferSize = 4096) {
        auto port = std::make_unique<CFilePort>(kFilePortAccessWrite, 0);
        EXPECT_EQ(port->Open(scratch.WidePath(u"take1.wav").c_str()), kVResultOK);
        return std::make_unique<CWriteStream>(port.release(), order, bufferSize, 0, true);
    }

    Testing::ScratchDirectory scratch;
};

// The 44-byte header of two channels, 48000 Hz, 16 bits over one second of samples.
const Bytes kWorkedHeader = {0x52, 0x49, 0x46, 0x46, 0x24, 0xEE, 0x02, 0x00, 0x57, 0x41, 0x56,
                             0x45, 0x66, 0x6D, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                             0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0xEE, 0x02, 0x00, 0x04,
                             0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0xEE, 0x02, 0x00};

TEST_F(WriteStreamTest, HeaderOverwritesTheReservedBytesInPlace) {
    const Bytes samples = Pattern(192000);
    std::uint32_t end = 0;
    {
        auto stream = OpenStream();
        ASSERT_EQ(stream->PutZeroPadding(44), kVResultOK);
        ASSERT_EQ(WriteBufferToStream(samples.data(), 2, 96000, stream.get()), kVResultOK);
        ASSERT_EQ(stream->GetPos(&end), kVResultOK);
        ASSERT_EQ(end, 192044u);

        ASSERT_EQ(stream->SetPos(0), kVResultOK);
        EXPECT_EQ(stream->Write(4, "RIFF"), kVResultOK);
        EXPECT_EQ(stream->PutInt(end - 8), kVResultOK);
        EXPECT_EQ(stream->Write(4, "WAVE"), kVResultOK);
        EXPECT_EQ(stream->Write(4, "fmt "), kVResultOK);
        EXPECT_EQ(stream->PutInt(16), kVResultOK);
        EXPECT_EQ(stream->PutShort(1), kVResultOK);
        EXPECT_EQ(stream->PutShort(2), kVResultOK);
        EXPECT_EQ(stream->PutInt(48000), kVResultOK);
        EXPECT_EQ(stream->PutInt(192000), kVResultOK);
        EXPECT_EQ(stream->PutShort(4), kVResultOK);
        EXPECT_EQ(stream->PutShort(16), kVResultOK);
        EXPECT_EQ(stream->Write(4, "data"), kVResultOK);
        EXPECT_EQ(stream->PutInt(end - 44), kVResultOK);
        std::uint32_t headerEnd = 0;
        EXPECT_EQ(stream->GetPos(&headerEnd), kVResultOK);
        EXPECT_EQ(headerEnd, 44u);
        EXPECT_EQ(stream->Flush(1), kVResultOK);
    }
    EXPECT_EQ(ReadFileBytes(FilePath()), Concat({kWorkedHeader, samples}));
}

TEST_F(WriteStreamTest, NumbersFollowTheStreamByteOrder) {
    struct {
        CorvByteOrdering order;
        Bytes expected;
    } const cases[] = {
        {kCorvByteOrderLittleEndian, {0x44, 0x33, 0x22, 0x11, 0xBB, 0xAA}},
        {kCorvByteOrderBigEndian, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        {
            auto stream = OpenStream(c.order);
            EXPECT_EQ(stream->PutInt(0x11223344), kVResultOK);
            EXPECT_EQ(stream->PutShort(0xAABB), kVResultOK);
        }
        EXPECT_EQ(ReadFileBytes(FilePath()), c.expected);
    }
}

int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST_F(WriteStreamTest, DestroyingTheStreamClosesAnOwnedPort) {
    const int before = OpenDescriptorCount();
    {
        auto stream = OpenStream();
        ASSERT_EQ(OpenDescriptorCount(), before + 1);
        ASSERT_EQ(stream->PutZeroPadding(10), kVResultOK);
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(ReadFileBytes(FilePath()), Bytes(10, 0)) << "buffered bytes were not flushed";
}

// Every result from the first failure on equals that failure.
void ExpectStickyFrom(const std::vector<VResult>& results, VResult failure) {
    auto first =
        std::find_if(results.begin(), results.end(), [](VResult r) { return r != kVResultOK; });
    ASSERT_NE(first, results.end()) << "the failure never reached the caller";
    for (auto it = first; it != results.end(); ++it) EXPECT_EQ(*it, failure);
}

TEST_F(WriteStreamTest, FailureOnAFullDeviceReachesTheCallerAndStays) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const Bytes block = Pattern(10000);
    CFilePort port(kFilePortAccessWrite, 0);
    const UTF16String devFull = Testing::W(u"/dev/full");
    ASSERT_EQ(port.Open(devFull.c_str()), kVResultOK);
    CWriteStream stream(&port, kCorvByteOrderLittleEndian, 4096, 0, false);

    std::vector<VResult> results;
    results.push_back(stream.PutZeroPadding(44));
    results.push_back(WriteBufferToStream(block.data(), 2, 5000, &stream));
    results.push_back(stream.PutInt(1));
    results.push_back(stream.Write(4, "data"));
    results.push_back(stream.Flush(1));
    results.push_back(stream.SetPos(0));
    std::uint32_t position = 77;
    results.push_back(stream.GetPos(&position));
    ExpectStickyFrom(results, kVResultIOError);
    EXPECT_EQ(results.back(), kVResultIOError);
    EXPECT_EQ(position, 77u);
    EXPECT_EQ(stream.Status(), kVResultIOError);
    EXPECT_EQ(port.LastError(), ENOSPC);
}

// What a process killed mid-stream would leave: the file holds a prefix of what was
// appended, never more than the coalescing size behind it; and after a pause of the
// hold time the next append takes everything to the file.
TEST_F(WriteStreamTest, FileLagsAppendsByAtMostTheBufferAndTheHoldTime) {
    const Bytes block = Pattern(4096 + 512, 9);
    Bytes appended;
    auto stream = OpenStream();
    ASSERT_EQ(stream->PutZeroPadding(44), kVResultOK);
    appended.resize(44, 0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(stream->Write(static_cast<std::uint32_t>(block.size()), block.data()),
                  kVResultOK);
        appended.insert(appended.end(), block.begin(), block.end());
        const Bytes onDisk = ReadFileBytes(FilePath());
        ASSERT_LE(onDisk.size(), appended.size());
        ASSERT_LT(appended.size() - onDisk.size(), kWriteStreamMinimumBufferSize) << "append " << i;
        ASSERT_TRUE(std::equal(onDisk.begin(), onDisk.end(), appended.begin())) << "append " << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWriteStreamMaxHoldMilliseconds + 100));
    ASSERT_EQ(stream->Write(3, "end"), kVResultOK);
    appended.insert(appended.end(), {'e', 'n', 'd'});
    EXPECT_EQ(ReadFileBytes(FilePath()), appended);
}

// Moves at most a budget of bytes to the file, then fails every call.
struct InjectedFailure {
    const char* label;
    int error;  // 0: the call moves nothing without an error
    int expectedLastError;

    friend void PrintTo(const InjectedFailure& value, std::ostream* out) { *out << value.label; }
};

std::size_t writeBudget = 0;
int injectedError = 0;

ssize_t FailingAfterBudget(int descriptor, const void* data, std::size_t size) {
    if (writeBudget == 0) {
        if (injectedError == 0) return 0;
        errno = injectedError;
        return -1;
    }
    const ssize_t written = ::write(descriptor, data, std::min(size, writeBudget));
    if (written > 0) writeBudget -= static_cast<std::size_t>(written);
    return written;
}

class InjectedFailureTest : public WriteStreamTest,
                            public ::testing::WithParamInterface<InjectedFailure> {};

TEST_P(InjectedFailureTest, KeepsTheFirstFailureAndTheBytesBeforeIt) {
    const Bytes data = Pattern(3 * 3000);
    CFilePort port(kFilePortAccessWrite, 0);
    ASSERT_EQ(port.Open(scratch.WidePath(u"take1.wav").c_str()), kVResultOK);
    std::vector<VResult> results;
    {
        CWriteStream stream(&port, kCorvByteOrderLittleEndian, 4096, 0, false);
        writeBudget = 5000;
        injectedError = GetParam().error;
        ScopedWriteFunction hook(&FailingAfterBudget);
        for (int i = 0; i < 3; ++i) {
            results.push_back(WriteBufferToStream(data.data() + i * 3000, 1, 3000, &stream));
        }
        results.push_back(stream.Flush(1));
        results.push_back(stream.PutShort(1));
        results.push_back(stream.Flush(1));
    }
    ExpectStickyFrom(results, kVResultIOError);
    EXPECT_EQ(port.LastError(), GetParam().expectedLastError);
    ASSERT_EQ(port.Close(), kVResultOK);
    EXPECT_EQ(ReadFileBytes(FilePath()), Bytes(data.begin(), data.begin() + 5000));
}

INSTANTIATE_TEST_SUITE_P(Errors, InjectedFailureTest,
                         ::testing::Values(InjectedFailure{"NoSpace", ENOSPC, ENOSPC},
                                           InjectedFailure{"IO", EIO, EIO},
                                           InjectedFailure{"NothingMoved", 0, EIO}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// Element bytes in memory, and what a stream of the given order must put in the file.
Bytes InFileOrder(const Bytes& memory, std::uint32_t elementSize, CorvByteOrdering order) {
    const bool hostIsLittle = std::endian::native == std::endian::little;
    const bool reverse = (order == kCorvByteOrderLittleEndian) != hostIsLittle;
    Bytes file = memory;
    if (reverse) {
        for (std::size_t at = 0; at + elementSize <= file.size(); at += elementSize) {
            std::reverse(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + elementSize));
        }
    }
    return file;
}

TEST(WriteBufferToStreamOrder, ReversesEachElementForTheOtherByteOrder) {
    const Bytes memory = {1, 2, 3, 4, 5, 6};
    const bool hostIsLittle = std::endian::native == std::endian::little;
    const CorvByteOrdering foreign =
        hostIsLittle ? kCorvByteOrderBigEndian : kCorvByteOrderLittleEndian;
    EXPECT_EQ(InFileOrder(memory, 3, foreign), (Bytes{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(InFileOrder(memory, 2, foreign), (Bytes{2, 1, 4, 3, 6, 5}));
}

// element size, byte order, element count, buffer size
using ElementCase = std::tuple<std::uint32_t, CorvByteOrdering, std::uint32_t, std::uint32_t>;

class WriteBufferToStreamTest : public WriteStreamTest,
                                public ::testing::WithParamInterface<ElementCase> {};

// A partly filled buffer, then the block, then a small tail: the block lands between
// the two, element by element in the stream's order, whether it fits the buffer or not.
TEST_P(WriteBufferToStreamTest, WritesElementsInTheStreamOrder) {
    const auto [elementSize, order, count, bufferSize] = GetParam();
    const Bytes lead = Pattern(3, 100);
    const Bytes block = Pattern(std::size_t{elementSize} * count, 7);
    const Bytes tail = Pattern(2, 200);
    std::uint64_t end = 0;
    {
        auto stream = OpenStream(order, bufferSize);
        ASSERT_EQ(stream->Write(3, lead.data()), kVResultOK);
        ASSERT_EQ(WriteBufferToStream(block.data(), elementSize, count, stream.get()), kVResultOK);
        ASSERT_EQ(stream->Write(2, tail.data()), kVResultOK);
        ASSERT_EQ(stream->GetPos64(&end), kVResultOK);
    }
    EXPECT_EQ(end, 5u + block.size());
    EXPECT_EQ(ReadFileBytes(FilePath()),
              Concat({lead, InFileOrder(block, elementSize, order), tail}));
}

INSTANTIATE_TEST_SUITE_P(
    SizesOrdersAndBlocks, WriteBufferToStreamTest,
    ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u, 5u),
                       ::testing::Values(kCorvByteOrderLittleEndian, kCorvByteOrderBigEndian),
                       // inside the buffer, several buffers long
                       ::testing::Values(5u, 3000u, kWriteStreamMinimumBufferSize / 2 + 777),
                       ::testing::Values(4u, 4096u, kWriteStreamMinimumBufferSize + 1000)),
    [](const auto& testCase) {
        return "size" + std::to_string(std::get<0>(testCase.param)) +
               (std::get<1>(testCase.param) == kCorvByteOrderBigEndian ? "_big" : "_little") +
               "_count" + std::to_string(std::get<2>(testCase.param)) + "_buffer" +
               std::to_string(std::get<3>(testCase.param));
    });

TEST_F(WriteStreamTest, WriteBufferToStreamRefusesBadArgumentsWithoutFailingTheStream) {
    const Bytes data = Pattern(8);
    auto stream = OpenStream();
    EXPECT_EQ(WriteBufferToStream(data.data(), 2, 4, nullptr), kVResultNullPointer);
    EXPECT_EQ(WriteBufferToStream(nullptr, 2, 4, stream.get()), kVResultNullPointer);
    EXPECT_EQ(WriteBufferToStream(data.data(), 0, 4, stream.get()), kVResultBadValue);
    EXPECT_EQ(WriteBufferToStream(data.data(), 2, 0, stream.get()), kVResultOK);
    EXPECT_EQ(WriteBufferToStream(nullptr, 2, 0, stream.get()), kVResultOK);
    EXPECT_EQ(stream->Status(), kVResultOK);
    std::uint64_t position = 1;
    EXPECT_EQ(stream->GetPos64(&position), kVResultOK);
    EXPECT_EQ(position, 0u);
}

// Every operation a closed stream is asked for, with the stream as its only state.
struct ClosedCase {
    const char* name;
    VResult (*call)(CWriteStream&);
};
const ClosedCase kClosedCases[] = {
    {"Write", [](CWriteStream& s) { return s.Write(4, "late"); }},
    {"PutZeroPadding", [](CWriteStream& s) { return s.PutZeroPadding(4); }},
    {"PutInt", [](CWriteStream& s) { return s.PutInt(1); }},
    {"PutShort", [](CWriteStream& s) { return s.PutShort(1); }},
    {"WriteElements", [](CWriteStream& s) { return s.WriteElements("late", 2, 2); }},
    {"WriteBufferToStream", [](CWriteStream& s) { return WriteBufferToStream("late", 2, 2, &s); }},
    {"GetPos",
     [](CWriteStream& s) {
         std::uint32_t position = 0;
         return s.GetPos(&position);
     }},
    {"GetPos64",
     [](CWriteStream& s) {
         std::uint64_t position = 0;
         return s.GetPos64(&position);
     }},
    {"SetPos", [](CWriteStream& s) { return s.SetPos(0); }},
    {"Flush", [](CWriteStream& s) { return s.Flush(1); }},
    {"Close", [](CWriteStream& s) { return s.Close(); }},
};

// A closed stream refuses every later operation, and the file keeps what was written
// before the close: nothing is buffered for a write-through that never comes.
TEST_F(WriteStreamTest, AfterCloseEveryOperationIsRefusedAndTheFileStaysAsClosed) {
    for (const bool ownsPort : {true, false}) {
        for (const ClosedCase& c : kClosedCases) {
            SCOPED_TRACE(std::string(c.name) + (ownsPort ? " owned port" : " borrowed port"));
            auto port = std::make_unique<CFilePort>(kFilePortAccessWrite, 0);
            ASSERT_EQ(port->Open(scratch.WidePath(u"take1.wav").c_str()), kVResultOK);
            {
                CWriteStream stream(ownsPort ? port.release() : port.get(),
                                    kCorvByteOrderLittleEndian, 4096, 0, ownsPort);
                ASSERT_EQ(stream.Write(4, "RIFF"), kVResultOK);
                ASSERT_EQ(stream.Close(), kVResultOK);
                EXPECT_EQ(c.call(stream), kVResultIOError);
                EXPECT_EQ(c.call(stream), kVResultIOError) << "refused again";
                EXPECT_EQ(stream.Write(2, "ok"), kVResultIOError);
            }
            if (port) {
                EXPECT_EQ(port->Close(), kVResultOK);
            }
            EXPECT_EQ(ReadFileBytes(FilePath()), (Bytes{'R', 'I', 'F', 'F'}));
        }
    }
}

// A stream that failed before its close keeps answering with that failure, not with
// the refusal of a closed stream: a full device, and a byte order it cannot honour.
TEST_F(WriteStreamTest, AfterAFailedCloseEveryOperationAnswersTheFailure) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    struct Stream {
        const char16_t* path;
        CorvByteOrdering order;
        VResult failure;
    };
    const Stream streams[] = {
        {u"/dev/full", kCorvByteOrderLittleEndian, kVResultIOError},
        {u"/dev/null", static_cast<CorvByteOrdering>(7), kVResultBadValue},
    };
    for (const Stream& failing : streams) {
        for (const ClosedCase& c : kClosedCases) {
            SCOPED_TRACE(c.name);
            auto port = std::make_unique<CFilePort>(kFilePortAccessWrite, 0);
            ASSERT_EQ(port->Open(Testing::W(failing.path).c_str()), kVResultOK);
            CWriteStream stream(port.release(), failing.order, 4096, 0, true);
            stream.Write(4, "RIFF");
            ASSERT_EQ(stream.Close(), failing.failure);
            EXPECT_EQ(c.call(stream), failing.failure);
            EXPECT_EQ(stream.Status(), failing.failure);
        }
    }
}

// A position past the end is a bad argument: refused, the stream goes on as before and
// the file ends where the last append did, as long as GetPos says at the close.
TEST_F(WriteStreamTest, SetPosPastTheEndIsRefusedWithoutFailingTheStream) {
    const std::uint64_t beyondOffT =
        static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) + 1;
    const std::uint64_t targets[] = {5, 100, beyondOffT, std::numeric_limits<std::uint64_t>::max()};
    for (const std::uint64_t target : targets) {
        SCOPED_TRACE(target);
        std::uint64_t closingPosition = 0;
        {
            auto stream = OpenStream();
            ASSERT_EQ(stream->Write(4, "abcd"), kVResultOK);
            EXPECT_EQ(stream->SetPos(target), kVResultBadValue);
            EXPECT_EQ(stream->Status(), kVResultOK);
            std::uint64_t position = 0;
            ASSERT_EQ(stream->GetPos64(&position), kVResultOK);
            EXPECT_EQ(position, 4u) << "a refused SetPos does not move";

            ASSERT_EQ(stream->Write(2, "ef"), kVResultOK);
            EXPECT_EQ(stream->SetPos(6), kVResultOK) << "the end itself is a position";
            ASSERT_EQ(stream->SetPos(2), kVResultOK);
            ASSERT_EQ(stream->Write(2, "XY"), kVResultOK);
            // The end stays where the appends took it, also after moving back.
            EXPECT_EQ(stream->SetPos(7), kVResultBadValue);
            ASSERT_EQ(stream->SetPos(6), kVResultOK);
            ASSERT_EQ(stream->GetPos64(&closingPosition), kVResultOK);
            EXPECT_EQ(stream->Close(), kVResultOK);
        }
        EXPECT_EQ(ReadFileBytes(FilePath()), (Bytes{'a', 'b', 'X', 'Y', 'e', 'f'}));
        EXPECT_EQ(std::filesystem::file_size(FilePath()), closingPosition);
    }
}

// Turns every write into a hole, so a file past 4 GiB costs no disk space.
ssize_t WriteAsHole(int descriptor, const void*, std::size_t size) {
    if (::lseek(descriptor, static_cast<off_t>(size), SEEK_CUR) < 0) return -1;
    return static_cast<ssize_t>(size);
}

TEST_F(WriteStreamTest, PositionPastFourGibibytesNeedsTheWideQuery) {
    constexpr std::uint32_t kBlockSize = 1u << 20;
    constexpr std::uint64_t kBlocks = 4097;  // one block past 2^32
    const Bytes block(kBlockSize, 0x5A);
    const Bytes tail = {'t', 'a', 'i', 'l'};
    constexpr std::uint64_t kEnd = kBlocks * kBlockSize + 4;
    {
        auto stream = OpenStream();
        {
            ScopedWriteFunction hook(&WriteAsHole);
            for (std::uint64_t i = 0; i < kBlocks; ++i) {
                ASSERT_EQ(WriteBufferToStream(block.data(), 4, kBlockSize / 4, stream.get()),
                          kVResultOK);
            }
        }
        ASSERT_EQ(stream->Write(4, tail.data()), kVResultOK);

        std::uint32_t narrow = 123;
        EXPECT_EQ(stream->GetPos(&narrow), kVResultBadValue);
        EXPECT_EQ(narrow, 123u);
        std::uint64_t wide = 0;
        ASSERT_EQ(stream->GetPos64(&wide), kVResultOK);
        EXPECT_EQ(wide, kEnd);
        EXPECT_EQ(stream->Status(), kVResultOK) << "a refused query is no write failure";

        // Rewriting the start must keep the file's length.
        ASSERT_EQ(stream->SetPos(0), kVResultOK);
        ASSERT_EQ(stream->Write(4, "RIFF"), kVResultOK);
        ASSERT_EQ(stream->Flush(1), kVResultOK);
    }
    ASSERT_EQ(std::filesystem::file_size(FilePath()), kEnd);
    const int descriptor = ::open(FilePath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    char start[4] = {};
    char end[4] = {};
    EXPECT_EQ(::pread(descriptor, start, 4, 0), 4);
    EXPECT_EQ(::pread(descriptor, end, 4, static_cast<off_t>(kEnd - 4)), 4);
    ::close(descriptor);
    EXPECT_EQ(std::string(start, 4), "RIFF");
    EXPECT_EQ(std::string(end, 4), "tail");
}

}  // namespace
}  // namespace Corvel
