// Appending samples: whole elements, counting, refusals, and failures of the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "EncodingFixture.h"
#include "orxfoundation/WriteStream.h"

namespace Corvel::Testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

class SampleWritingTest : public EncodingTest {
protected:
    // Starts a session and then clears the records, so a test sees only what its own calls log or
    // report. The checks are EXPECT because the fatal ASSERT forms cannot be used in a function
    // that returns a value.
    fs::path Open(std::int32_t rate, std::uint32_t channels, std::int32_t bits) {
        UseFormat(5);
        const fs::path path = SetPath("take1");
        DeclareInput(rate, channels, bits);
        EXPECT_EQ(codec->StartEncoding(), kVResultOK);
        ClearRecords();
        return path;
    }

    // Holds for refusals that are reported with a bare code: the source differs from the "PCM
    // Audio Codec" of the message reports, and no text comes along. Exactly one report is
    // expected, so clear the records before the call under test.
    void ExpectOnlyCodecReport(VResult code) {
        const auto reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, code);
        EXPECT_EQ(reports[0].source, "PCM Audio CodecInfo");
        EXPECT_FALSE(reports[0].hasMessage);
    }
};

TEST_F(SampleWritingTest, OnlyWholeElementsAreWrittenButEveryByteIsCounted) {
    struct Case {
        std::int32_t bits;
        std::uint32_t handedIn;
        std::size_t written;
    };
    // An element is one sample of one channel, not a whole stereo frame. At 24 bits, 4097 bytes
    // hold 1365 elements of 3 bytes, so 4095 are written; whole frames of 6 bytes would give only
    // 4092. Three bytes at 32 bits make no element, so nothing is written.
    const Case cases[] = {
        {8, 4097, 4097},  {16, 4097, 4096}, {16, 4096, 4096}, {20, 4097, 4095},  // 20 bits: 3 bytes
        {20, 6, 6},       {20, 8, 6},       {12, 5, 4},       {24, 4097, 4095},  // 12 bits: 2
        {32, 4097, 4096}, {32, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.handedIn << " bytes");
        AttachCodec();
        const fs::path path = Open(48000, 2, c.bits);
        const Bytes samples = Pattern(c.handedIn);
        EXPECT_EQ(Encode(samples), kVResultOK);
        // This counter follows the bytes handed in, so it can exceed the data size in the header:
        // 5 against 4 in the 12-bit row.
        EXPECT_EQ(CodecTestAccess::BytesWritten(Codec()), c.handedIn);
        EXPECT_THAT(LogLines(), ElementsAre(ProgressLine(c.handedIn)));
        // The session must end before the file is read, since samples may still sit in the
        // stream's buffer.
        ASSERT_EQ(codec->EndEncoding(), kVResultOK);

        const Bytes file = ReadFileBytes(path);
        ASSERT_EQ(file.size(), 44 + c.written);
        EXPECT_EQ(ReadLE32(file, 40), c.written) << "the data size follows the file";
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
        EXPECT_EQ(ReadLE32(file, 4), 36 + c.written);
        // The file's range sets the length, because the samples can be longer by the dropped tail.
        EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), samples.begin()));
    }
}

TEST_F(SampleWritingTest, NonZeroSelectorsAreRefusedWithTheErrorLine) {
    Open(48000, 2, 16);
    // Eight accepted bytes give the error lines a count other than zero, and show that the refused
    // 16 are not added to it.
    ASSERT_EQ(Encode(Pattern(8)), kVResultOK);
    ClearRecords();
    const Bytes samples = Pattern(16);
    const void* buffers[] = {samples.data()};
    const std::uint32_t count = 16;
    // Each selector is nonzero alone once, and the last pair tries negative values.
    const std::pair<std::int32_t, std::int32_t> selectors[] = {{1, 0}, {0, 1}, {-1, -1}};
    for (const auto& [first, second] : selectors) {
        EXPECT_EQ(codec->EncodeSamples(first, second, buffers, &count), kVResultOutOfRange);
    }
    EXPECT_THAT(LogLines(), ElementsAre("512 Audio encoding error after 8 bytes.",
                                        "512 Audio encoding error after 8 bytes.",
                                        "512 Audio encoding error after 8 bytes."));
    EXPECT_EQ(CodecTestAccess::BytesWritten(Codec()), 8u);
    EXPECT_THAT(Reports(), IsEmpty());
    ASSERT_EQ(codec->EndEncoding(), kVResultOK);
}

TEST_F(SampleWritingTest, MissingBuffersAreReportedOnceWithoutALogLine) {
    const fs::path path = Open(48000, 2, 16);
    const std::uint32_t count = 16;
    // The list itself is valid here and only its entry is null, which is a separate check from a
    // missing list.
    const void* nullFirst[] = {nullptr};
    const Bytes samples = Pattern(16);
    const void* buffers[] = {samples.data()};

    struct Case {
        const char* what;
        const void* const* buffers;
        const std::uint32_t* byteCount;
    };
    const Case cases[] = {{"no buffer list", nullptr, &count},
                          {"no first buffer", nullFirst, &count},
                          {"no byte count", buffers, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        EXPECT_EQ(codec->EncodeSamples(0, 0, c.buffers, c.byteCount), kVResultNullPointer);
        ExpectOnlyCodecReport(kVResultNullPointer);
        EXPECT_THAT(LogLines(), IsEmpty());
        EXPECT_EQ(CodecTestAccess::BytesWritten(Codec()), 0u);
    }
    ASSERT_EQ(codec->EndEncoding(), kVResultOK);
    // Only the header is there, so no refused call left a byte behind.
    EXPECT_EQ(fs::file_size(path), 44u);
}

TEST_F(SampleWritingTest, WithoutASessionNothingIsWrittenOrCounted) {
    SetPath("take1");
    // Without a started session the call still succeeds and logs a progress line, with a total of
    // 0.
    EXPECT_EQ(Encode(Pattern(64)), kVResultOK);
    EXPECT_THAT(LogLines(), ElementsAre(ProgressLine(0)));
    EXPECT_EQ(CodecTestAccess::BytesWritten(Codec()), 0u);
    EXPECT_TRUE(fs::is_empty(folder));
}

// A disk that takes a given number of bytes and then fails with the given error.
std::size_t diskRoom = 0;
// These are globals because the replacement write is a plain function pointer and cannot carry
// state. Set both before installing it.
int diskError = 0;

ssize_t WriteUntilFull(int descriptor, const void* data, std::size_t size) {
    if (diskRoom == 0) {
        errno = diskError;
        return -1;
    }
    // A write larger than the room is cut short rather than refused, as a real disk does. With
    // room for 1000 bytes, the first call returns 1000 and the next one fails.
    const ssize_t written = ::write(descriptor, data, std::min(size, diskRoom));
    if (written > 0) diskRoom -= static_cast<std::size_t>(written);
    return written;
}

TEST_F(SampleWritingTest, AFullDiskIsNeverReportedAsSuccess) {
    struct Case {
        const char* what;
        int error;
        std::size_t room;
        std::uint32_t buffer;
        bool encodeFails;  // a buffer larger than the stream's goes to the disk at once
    };
    constexpr std::uint32_t kLarge = kWriteStreamMinimumBufferSize + 16384;
    const Case cases[] = {
        {"large buffer, ENOSPC", ENOSPC, 1000, kLarge, true},
        {"large buffer, EIO", EIO, 5000, kLarge, true},
        {"buffered bytes, ENOSPC at the end", ENOSPC, 10, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttachCodec();
        Open(48000, 2, 16);
        diskRoom = c.room;
        diskError = c.error;
        // Installed after Open, so the limit applies to samples and the end of the session, not to
        // the start.
        ScopedWriteFunction failing(&WriteUntilFull);

        const VResult encoded = Encode(Pattern(c.buffer));
        const std::string total = std::to_string(c.buffer);
        if (c.encodeFails) {
            EXPECT_NE(encoded, kVResultOK);
            EXPECT_THAT(LogLines(),
                        ElementsAre("512 Audio encoding error after " + total + " bytes."));
            // The stream keeps its failure: later buffers fail too.
            EXPECT_NE(Encode(Pattern(4)), kVResultOK);
        } else {
            EXPECT_EQ(encoded, kVResultOK);
        }
        ClearRecords();

        EXPECT_EQ(codec->EndEncoding(), kVResultCannotCreateFile);
        EXPECT_FALSE(CodecTestAccess::SessionOpen(Codec()));
        // Read after the end instead of assumed, because the extra 4-byte attempt above may have
        // moved the count.
        const std::uint32_t counted = CodecTestAccess::BytesWritten(Codec());
        const std::string message =
            "Audio encoding error after " + std::to_string(counted) + " bytes.";
        // A failed end still closes the session and logs its closing line after the error.
        EXPECT_THAT(LogLines(), ElementsAre("16 Error: " + message, EndsAtLine()));
        const auto reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, kVResultCannotCreateFile);
        EXPECT_EQ(reports[0].source, "PCM Audio Codec");
        EXPECT_EQ(reports[0].message, message);
    }
}

TEST_F(SampleWritingTest, DevFullFailsTheSession) {
    // The device can be opened but fails writes with ENOSPC, so this runs the real system call
    // without a replacement.
    ASSERT_EQ(Facade()->SetOutputPathOverride(U16("/dev/full").c_str()), kVResultOK);
    DeclareInput(48000, 2, 16);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    EXPECT_EQ(Encode(Pattern(8)), kVResultOK);  // still in the stream's buffer
    // Together with the 8 bytes already waiting this is more than the minimum buffer size, which
    // forces a write to the device.
    EXPECT_NE(Encode(Pattern(kWriteStreamMinimumBufferSize)), kVResultOK);
    EXPECT_EQ(codec->EndEncoding(), kVResultCannotCreateFile);
    EXPECT_FALSE(CodecTestAccess::SessionOpen(Codec()));
}

// Turns writes into holes: only the last byte of each write reaches the disk, so a
// 4 GiB file costs a few blocks and its size is still right.
ssize_t WriteSparse(int descriptor, const void* data, std::size_t size) {
    // For 4096 bytes it skips 4095 and writes one, so the position still advances by 4096. A
    // single byte needs no skip.
    if (size > 1 && ::lseek(descriptor, static_cast<off_t>(size - 1), SEEK_CUR) < 0) return -1;
    if (::write(descriptor, static_cast<const char*>(data) + size - 1, 1) != 1) return -1;
    return static_cast<ssize_t>(size);
}

// Address space that reads as zeros and costs no memory.
class ZeroMapping {
public:
    explicit ZeroMapping(std::size_t size)
        : size(size),
          address(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                         0)) {}
    ~ZeroMapping() {
        // Unmapping needs the same length as mapping, which is why the size is kept.
        if (address != MAP_FAILED) ::munmap(address, size);
    }
    // A copy would unmap the same range a second time.
    ZeroMapping(const ZeroMapping&) = delete;
    ZeroMapping& operator=(const ZeroMapping&) = delete;
    // mmap signals failure with MAP_FAILED, which is not null; it is translated so that callers
    // can test for null.
    const void* Data() const { return address == MAP_FAILED ? nullptr : address; }

private:
    std::size_t size;
    void* address;
};

TEST_F(SampleWritingTest, DataBeyondWhatAHeaderCanDescribeIsRefused) {
    constexpr std::uint32_t kBulk = 0xFFFF0000u;
    // That is 65491 bytes, making 4294967251 bytes of data in all. It is smaller than the bulk, so
    // the same mapping serves both calls.
    constexpr std::uint32_t kToTheLimit = 0xFFFFFFFFu - 44 - kBulk;  // ends at 2^32 - 1
    const ZeroMapping zeros(kBulk);
    ASSERT_NE(zeros.Data(), nullptr);

    // Mono at 8 bits makes every byte an element, so no remainder is dropped and the limit is met
    // exactly.
    const fs::path path = Open(48000, 1, 8);
    ScopedWriteFunction sparse(&WriteSparse);
    ASSERT_EQ(Encode(zeros.Data(), kBulk), kVResultOK);
    ASSERT_EQ(Encode(zeros.Data(), kToTheLimit), kVResultOK);
    ClearRecords();

    EXPECT_EQ(Encode(zeros.Data(), 1), kVResultBadValue);
    EXPECT_THAT(LogLines(), ElementsAre("512 Audio encoding error after 4294967251 bytes."));
    ExpectOnlyCodecReport(kVResultBadValue);
    // The refusal costs only that buffer: the session stays open and its count is unchanged.
    EXPECT_TRUE(CodecTestAccess::SessionOpen(Codec()));
    EXPECT_EQ(CodecTestAccess::BytesWritten(Codec()), 4294967251u);

    // The end writes the final header, which must reach the file in full; a sparse write would
    // store only its last byte.
    sparse.Restore();
    ASSERT_EQ(codec->EndEncoding(), kVResultOK);
    EXPECT_EQ(fs::file_size(path), 0xFFFFFFFFu);
    // Only the header is read, since loading the whole file would take 4 GiB of memory.
    std::ifstream file(path, std::ios::binary);
    Bytes header(44);
    file.read(reinterpret_cast<char*>(header.data()), 44);
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 4), Bytes({'R', 'I', 'F', 'F'}));
    // The file size less 8; the data size below is the file size less 44.
    EXPECT_EQ(ReadLE32(header, 4), 0xFFFFFFF7u);
    EXPECT_EQ(ReadLE32(header, 40), 0xFFFFFFD3u);
    EXPECT_EQ(ReadLE16(header, 22), 1u);
    EXPECT_EQ(ReadLE16(header, 34), 8u);
}

}  // namespace
}  // namespace Corvel::Testing
