// pcmhost's one reader of RIFF/WAVE headers: it walks the chunks of a file, or of the
// bytes a command holds, into the codec's header fields and where each chunk lies.
// What a command makes of them (the check of a written file, info's layout report,
// repair's reading of an intact header) is the command's own. The validator and the
// fuzz model read headers with code of their own on purpose, as independent checks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "codec/WaveHeader.h"

namespace PcmHost {

// Reads up to count bytes at offset into bytes; returns how many it got, fewer at the
// end of the file or after an error.
using ReadAt =
    std::function<std::size_t(std::uint64_t offset, std::uint8_t* bytes, std::size_t count)>;

struct RiffChunk {
    std::array<char, 4> id{};
    std::uint64_t offset = 0;  // of its 8-byte chunk header
    std::uint32_t size = 0;    // its size field: the body, without a pad byte

    std::uint64_t BodyStart() const { return offset + 8; }
    std::uint64_t BodyEnd() const { return offset + 8 + size; }
    bool Is(const char* name) const;
};

// Why the walk ended before the end of the RIFF size (or of the file, when that comes
// first). The faulty chunk, if any, is the last one walked.
enum class WalkEnd {
    Complete,       // every byte walked belongs to a chunk
    StrayBytes,     // strayBytes at strayOffset start no chunk
    ChunkPastFile,  // a chunk other than "data" ends beyond the file
    ChunkPastRiff,  // a chunk ends beyond the RIFF size, inside the file
};

struct WaveLayout {
    bool zeroHeader = false;      // the first 44 bytes are zero: a session that never ended
    std::uint64_t length = 0;     // the bytes the file holds
    std::uint64_t riffBytes = 0;  // the RIFF size field + 8
    // riffSize, the fields of the first "fmt " chunk (formatSize is its size) and the
    // size of the first "data" chunk; zero where there is none.
    Corvel::WaveHeaderFields fields{};
    // The chunks that matter, not every one: a file may hold millions.
    std::optional<RiffChunk> format;  // the first "fmt " chunk
    std::optional<RiffChunk> data;    // the first "data" chunk
    std::optional<RiffChunk> last;    // the last chunk walked
    std::uint64_t chunkCount = 0;
    WalkEnd end = WalkEnd::Complete;
    std::uint64_t strayOffset = 0;
    std::uint64_t strayBytes = 0;
};

// Walks the file whose length bytes read gives: from byte 12 to the RIFF size or the
// file's end, whichever comes first, chunk by chunk (a pad byte after an odd size),
// stopping at the first fault. A data chunk that runs past the file is a cut file, not
// a fault of the layout. None when the bytes are neither RIFF/WAVE nor 44 zero bytes.
std::optional<WaveLayout> ReadWaveLayout(const ReadAt& read, std::uint64_t length);

// The same for the regular file at path; none also when it is no regular file or
// cannot be opened.
std::optional<WaveLayout> ReadWaveFile(const std::string& path);

// Whether a data size of bytes, in frames of frameBytes as the file stores them, is a
// placeholder that a writer of a stream left, not knowing the length: a size at or
// near 2^32, or sox's 2^31 - 4096 (WAV) and 0x7F000000 (AIFF), rounded down to whole
// frames. Such a size promises nothing: the audio is what the file holds, to its end,
// and a file that holds less is no cut file. encode and info judge sizes by this rule.
bool IsPlaceholderDataSize(std::uint64_t bytes, std::uint64_t frameBytes);

// The fields of a header in the codec's own layout (RIFF/WAVE, a 16-byte "fmt " chunk
// at byte 12 and the "data" chunk at 36), whatever its RIFF and data sizes say, as a
// file that was cut after it was finished still has it; none for any other bytes.
std::optional<Corvel::WaveHeaderFields> ReadCodecHeader(
    std::span<const std::uint8_t, Corvel::kWaveHeaderSize> bytes);

}  // namespace PcmHost
