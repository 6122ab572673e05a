// The host's RIFF/WAVE reader: the chunk walk that info reports from, and the reading of
// a header in the codec's own layout that the read-back check and repair rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/WaveReader.h"

namespace PcmHost {
namespace {

// Shifting puts the low byte first whatever the byte order of the machine: 48000 is 0xBB80 and
// becomes 80 BB 00 00.
std::string Le32(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

// id, its size field (none: the body's), the body and, for an odd body, a pad byte.
std::string Chunk(const std::string& id, const std::string& body,
                  std::optional<std::uint32_t> size = std::nullopt) {
    // The pad follows from the real body, never from an overriding size, and the size field does
    // not count it: an "abc" body takes 8 + 3 + 1 = 12 bytes and states 3.
    return id + Le32(size.value_or(static_cast<std::uint32_t>(body.size()))) + body +
           (body.size() % 2 ? std::string(1, '\0') : std::string());
}

std::string Riff(const std::string& chunks, std::optional<std::uint32_t> size = std::nullopt) {
    // Counts "WAVE" and the chunks with their pads, but not the 8 bytes up to and including this
    // field. kFormat and an empty data chunk give 4 + 24 + 8 = 36 in a file of 44 bytes.
    const std::uint32_t riffSize = size.value_or(static_cast<std::uint32_t>(4 + chunks.size()));
    return "RIFF" + Le32(riffSize) + "WAVE" + chunks;
}

// 48 kHz 16-bit stereo integer PCM.
const std::string kFormatBody("\x01\x00\x02\x00\x80\xBB\x00\x00\x00\xEE\x02\x00\x04\x00\x10\x00",
                              16);
// Header and body take 8 + 16 = 24 bytes, so a chunk right after it starts at 12 + 24 = 36, the
// data offset that recurs below.
const std::string kFormat = Chunk("fmt ", kFormatBody);

// The returned reader refers to bytes without copying, so the string must outlive it.
ReadAt Over(const std::string& bytes) {
    return [&bytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
        if (offset >= bytes.size()) return std::size_t{0};
        // A read across the end is cut short and reports what it got: 8 bytes asked at offset 40
        // of 44 give 4. The check above keeps the subtraction from wrapping.
        const std::size_t got = std::min<std::size_t>(count, bytes.size() - offset);
        std::memcpy(into, bytes.data() + offset, got);
        return got;
    };
}

struct WalkCase {
    const char* name;
    std::string bytes;
    // A chunk that runs too far still counts: in ChunkPastTheFile the LIST at 36 + 8 + 2 = 46
    // claims 100 bytes, yet it is the third chunk and the last.
    std::uint64_t chunks;                        // how many the walk met
    std::pair<std::string, std::uint64_t> last;  // the last one's id and offset
    std::uint64_t dataOffset;                    // where the data chunk's header is
    // The RIFF size sets the limit of the walk. With 36 it ends at 44, so a data body reaching 48
    // gives ChunkPastRiff. With 1036 it ends at 1044, just where a data chunk of 1000 bytes would,
    // and the walk is Complete although the file has only 46 bytes.
    WalkEnd end;
    // Stays 0 unless the end is StrayBytes, so the other cases also check that no stray bytes are
    // reported. In that one case the data chunk ends at 46 and 5 bytes are left.
    std::uint64_t strayOffset = 0;
    std::uint64_t strayBytes = 0;
};

// GoogleTest prints a failing parameter through this, which gives the case's name instead of a
// dump of the struct.
std::ostream& operator<<(std::ostream& out, const WalkCase& c) { return out << c.name; }

class WaveWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WaveWalkTest, FindsEveryChunkAndStopsAtTheFirstFault) {
    const WalkCase& c = GetParam();
    const std::optional<WaveLayout> layout = ReadWaveLayout(Over(c.bytes), c.bytes.size());
    // An ASSERT leaves the test at once, which keeps the lines after it from dereferencing an
    // empty optional.
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->chunkCount, c.chunks);
    ASSERT_TRUE(layout->last);
    // The length is given because the id is compared as exactly four characters, without relying
    // on a terminator.
    EXPECT_EQ(std::string(layout->last->id.data(), 4), c.last.first);
    EXPECT_EQ(layout->last->offset, c.last.second);
    ASSERT_TRUE(layout->data);
    EXPECT_EQ(layout->data->offset, c.dataOffset);
    EXPECT_EQ(layout->end, c.end);
    EXPECT_EQ(layout->strayOffset, c.strayOffset);
    EXPECT_EQ(layout->strayBytes, c.strayBytes);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Layouts, WaveWalkTest,
    ::testing::Values(
        WalkCase{"CodecLayout", Riff(kFormat + Chunk("data", std::string(8, '\1'))), 2,
                 {"data", 36}, 36, WalkEnd::Complete},
        WalkCase{"OddChunkPaddedBeforeTheData",
                 Riff(kFormat + Chunk("LIST", "abc") + Chunk("data", std::string(4, '\1'))), 3,
                 {"data", 48}, 48, WalkEnd::Complete},
        WalkCase{"ChunksAfterTheData",
                 Riff(kFormat + Chunk("data", "ab") + Chunk("LIST", "x") + Chunk("id3 ", "abcd")),
                 4, {"id3 ", 56}, 36, WalkEnd::Complete},
        WalkCase{"MissingPadAfterTheLastChunk", Riff(kFormat + "data" + Le32(3) + "xyz"), 2,
                 {"data", 36}, 36, WalkEnd::Complete},
        WalkCase{"CutDataChunkIsNoFault", Riff(kFormat + "data" + Le32(1000) + "xy", 1036), 2,
                 {"data", 36}, 36, WalkEnd::Complete},
        WalkCase{"BytesOfNoChunkAfterTheData",
                 Riff(kFormat + Chunk("data", "ab") + std::string(5, '\x80')), 2, {"data", 36}, 36,
                 WalkEnd::StrayBytes, 46, 5},
        WalkCase{"ChunkPastTheFile",
                 Riff(kFormat + Chunk("data", "ab") + "LIST" + Le32(100) + "ab"), 3, {"LIST", 46},
                 36, WalkEnd::ChunkPastFile},
        WalkCase{"ChunkPastTheRiffSize", Riff(kFormat + Chunk("data", "abcd"), 36), 2, {"data", 36},
                 36, WalkEnd::ChunkPastRiff},
        WalkCase{"BytesPastTheRiffSizeAreNotWalked",
                 Riff(kFormat + Chunk("data", "abcd"), 40) + std::string(9, '\x80'), 2,
                 {"data", 36}, 36, WalkEnd::Complete}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(WaveReaderTest, FillsTheHeaderFieldsFromTheFirstFormatAndDataChunks) {
    // LIST takes 12 to 22, the format chunk 22 to 46 and the first data chunk 46 to 66, with its
    // body from 54. The second data chunk is counted but must not replace the first, so dataSize
    // stays 12 rather than 2.
    const std::string bytes = Riff(Chunk("LIST", "ab") + kFormat +
                                   Chunk("data", std::string(12, '\1')) + Chunk("data", "xy"));
    const std::optional<WaveLayout> layout = ReadWaveLayout(Over(bytes), bytes.size());
    ASSERT_TRUE(layout);
    ASSERT_TRUE(layout->format && layout->data);
    EXPECT_EQ(layout->format->offset, 22u);
    EXPECT_EQ(layout->data->BodyStart(), 54u);
    EXPECT_EQ(layout->chunkCount, 4u);
    const Corvel::WaveHeaderFields& fields = layout->fields;
    EXPECT_EQ(fields.riffSize, bytes.size() - 8);
    EXPECT_EQ(fields.formatSize, 16u);
    EXPECT_EQ(fields.formatTag, 1u);
    EXPECT_EQ(fields.channels, 2u);
    EXPECT_EQ(fields.sampleRate, 48000u);
    EXPECT_EQ(fields.bytesPerSecond, 192000u);
    EXPECT_EQ(fields.blockAlign, 4u);
    EXPECT_EQ(fields.bitsPerSample, 16u);
    EXPECT_EQ(fields.dataSize, 12u);
}

TEST(WaveReaderTest, TellsZeroHeaderFromOtherFiles) {
    const std::string zero(100, '\0');
    const std::optional<WaveLayout> blank = ReadWaveLayout(Over(zero), zero.size());
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->zeroHeader);
    // 43 zero bytes are one short of the 44 that the codec's header takes, so they are no zero
    // header. The others have a wrong RIFF id, a wrong form type, or end before the form type.
    for (const std::string& other : {std::string(43, '\0'), "RIFX" + Le32(4) + "WAVE",
                                     "RIFF" + Le32(4) + "AVI ", std::string("RIFF")}) {
        EXPECT_FALSE(ReadWaveLayout(Over(other), other.size())) << other.size() << " bytes";
    }
}

std::optional<Corvel::WaveHeaderFields> CodecHeader(const std::string& bytes) {
    std::uint8_t header[Corvel::kWaveHeaderSize] = {};
    // Copies at most one header: longer input is cut, and shorter input leaves the zeros set
    // above, so ReadCodecHeader gets a full array either way.
    std::memcpy(header, bytes.data(), std::min(bytes.size(), sizeof header));
    return ReadCodecHeader(header);
}

// A finished file that lost its end keeps a header whose sizes say anything; only the
// codec's own layout counts as one.
TEST(WaveReaderTest, ReadsTheCodecsLayoutWhateverItsSizesSay) {
    // Of these only 36 matches a header with no data, and a data size of 7 is no whole number of
    // 4-byte frames; all nine pairs must come back unchanged.
    for (const std::uint32_t riffSize : {0u, 36u, 0xFFFFFFFFu}) {
        for (const std::uint32_t dataSize : {0u, 7u, 0xFFFFFFFFu}) {
            const auto fields = CodecHeader(Riff(kFormat + "data" + Le32(dataSize), riffSize));
            ASSERT_TRUE(fields) << riffSize << " " << dataSize;
            EXPECT_EQ(fields->riffSize, riffSize);
            EXPECT_EQ(fields->dataSize, dataSize);
            EXPECT_EQ(fields->sampleRate, 48000u);
        }
    }
    // What the fields say is the caller's to judge.
    EXPECT_TRUE(CodecHeader(Riff(Chunk("fmt ", std::string(16, '\0')) + "data" + Le32(0))));
    // Some of these still have "data" at 36, so that offset alone proves nothing: LIST fills 12 to
    // 36 just as a format chunk would, and an empty "fmt " of 8 bytes plus a "junk" of 16 does
    // too.
    const std::pair<const char*, std::string> others[] = {
        {"an extended \"fmt \"", Riff(Chunk("fmt ", kFormatBody + "xx") + "da")},
        {"another chunk first", Riff(Chunk("LIST", std::string(16, 'x')) + "data" + Le32(0))},
        {"no data at 36", Riff(kFormat + "LIST" + Le32(0))},
        {"a short \"fmt \"",
         Riff(Chunk("fmt ", "") + Chunk("junk", "12345678") + "data" + Le32(0))},
        {"no RIFF", std::string(44, '\0')},
    };
    for (const auto& [what, bytes] : others) EXPECT_FALSE(CodecHeader(bytes)) << what;
}

// The sizes a stream's writer leaves, whole frames short of them included, and the
// sizes just past them that are promises.
TEST(WaveReaderTest, TellsAStreamsPlaceholderSizesFromPromises) {
    struct Case {
        std::uint64_t bytes;
        // May be 0, when there is no frame to round to: 0x7FFFF000 itself still counts, one byte
        // less does not.
        std::uint64_t frameBytes;
        bool placeholder;
    };
    // From 0xFFFFF000 up the frame size does not matter. The lower marks, 0x7FFFF000 and
    // 0x7F000000, match exactly or rounded down to whole frames: 0x7F000000 leaves 4 over in
    // frames of 6, so 0x7EFFFFFC matches, and 0x7EFFFFF6, a frame less, does not.
    for (const Case& c :
         {Case{0xFFFFFFFF, 4, true}, Case{0xFFFFF000, 4, true}, Case{0xFFFFF003, 6, true},
          Case{0x1FFFFFFFE, 2, true}, Case{0xFFFFEFFF, 4, false}, Case{0xFFFFEFFF, 1, false},
          Case{0x7FFFF000, 4, true}, Case{0x7FFFEFFF, 3, true}, Case{0x7FFFEFFD, 4, false},
          Case{0x7FFFEFFC, 4, false}, Case{0x7FFFF001, 1, false}, Case{0x7F000000, 2, true},
          Case{0x7EFFFFFC, 6, true}, Case{0x7EFFFFF6, 6, false}, Case{384000, 4, false},
          Case{0, 4, false}, Case{0x7FFFF000, 0, true}, Case{0x7FFFEFFF, 0, false}}) {
        EXPECT_EQ(IsPlaceholderDataSize(c.bytes, c.frameBytes), c.placeholder)
            << std::hex << c.bytes << " in frames of " << std::dec << c.frameBytes;
    }
}

}  // namespace
}  // namespace PcmHost
