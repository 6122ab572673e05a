#include "core/WaveReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Descriptor.h"

namespace PcmHost {

namespace {

constexpr std::uint64_t kFirstChunk = 12;  // after "RIFF", its size and "WAVE"
constexpr std::size_t kChunkHeader = 8;
constexpr std::uint32_t kFormatFields = 16;  // of integer PCM: no extension field

std::uint32_t Get32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

std::uint16_t Get16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// A chunk's four-character code is printable ASCII; anything else is no chunk.
bool IsChunkId(const std::uint8_t* id) {
    return std::all_of(id, id + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

bool ReadWhole(const ReadAt& read, std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
    return read(offset, bytes, count) == count;
}

void ReadFormatFields(const ReadAt& read, const RiffChunk& chunk,
                      Corvel::WaveHeaderFields& fields) {
    std::uint8_t body[kFormatFields] = {};
    if (chunk.size < kFormatFields || !ReadWhole(read, chunk.BodyStart(), body, sizeof body)) {
        return;
    }
    fields.formatSize = chunk.size;
    fields.formatTag = Get16(body);
    fields.channels = Get16(body + 2);
    fields.sampleRate = Get32(body + 4);
    fields.bytesPerSecond = Get32(body + 8);
    fields.blockAlign = Get16(body + 12);
    fields.bitsPerSample = Get16(body + 14);
}

// Walks from the first chunk to limit (the RIFF size's end) or the file's end,
// whichever comes first; every byte on the way belongs to a chunk, or the walk stops
// where one does not.
void WalkChunks(const ReadAt& read, std::uint64_t limit, WaveLayout& layout) {
    const std::uint64_t walkEnd = std::min(limit, layout.length);
    std::uint64_t offset = kFirstChunk;
    while (offset < walkEnd) {
        std::uint8_t header[kChunkHeader] = {};
        if (walkEnd - offset < kChunkHeader || !ReadWhole(read, offset, header, sizeof header) ||
            !IsChunkId(header)) {
            layout.end = WalkEnd::StrayBytes;
            layout.strayOffset = offset;
            layout.strayBytes = walkEnd - offset;
            return;
        }
        RiffChunk chunk;
        std::memcpy(chunk.id.data(), header, 4);
        chunk.offset = offset;
        chunk.size = Get32(header + 4);
        layout.last = chunk;
        ++layout.chunkCount;
        const bool isData = chunk.Is("data");
        if (isData && !layout.data) {
            layout.data = chunk;
            layout.fields.dataSize = chunk.size;
        } else if (chunk.Is("fmt ") && !layout.format) {
            layout.format = chunk;
            ReadFormatFields(read, chunk, layout.fields);
        }
        const std::uint64_t bodyEnd = chunk.BodyEnd();
        // A data chunk past the end is a cut file, which the caller judges.
        if (bodyEnd > layout.length && !isData) {
            layout.end = WalkEnd::ChunkPastFile;
            return;
        }
        if (bodyEnd > limit && bodyEnd <= layout.length) {
            layout.end = WalkEnd::ChunkPastRiff;
            return;
        }
        // A missing pad byte after the last chunk is common, and harmless.
        offset = std::min(bodyEnd + (chunk.size & 1), std::max(bodyEnd, walkEnd));
    }
}

bool StartsRiffWave(const std::uint8_t* bytes) {
    return std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

}  // namespace

bool IsPlaceholderDataSize(std::uint64_t bytes, std::uint64_t frameBytes) {
    constexpr std::uint64_t kOpenLength = 0xFFFFF000u;
    frameBytes = std::max<std::uint64_t>(frameBytes, 1);
    // As many bytes as whole frames, as a reader counting frames sees the size.
    const std::uint64_t whole = bytes - bytes % frameBytes;
    const auto near = [&](std::uint64_t placeholder) {
        return whole <= placeholder && placeholder - whole < frameBytes;
    };
    return whole >= kOpenLength || near(0x7FFFF000u) || near(0x7F000000u);
}

bool RiffChunk::Is(const char* name) const { return std::memcmp(id.data(), name, 4) == 0; }

std::optional<WaveLayout> ReadWaveLayout(const ReadAt& read, std::uint64_t length) {
    std::uint8_t start[Corvel::kWaveHeaderSize] = {};
    const std::size_t got = read(0, start, sizeof start);
    WaveLayout layout;
    layout.length = length;
    if (got == sizeof start && std::all_of(std::begin(start), std::end(start),
                                           [](std::uint8_t byte) { return byte == 0; })) {
        layout.zeroHeader = true;
        return layout;
    }
    if (got < kFirstChunk || !StartsRiffWave(start)) return std::nullopt;
    layout.fields.riffSize = Get32(start + 4);
    layout.riffBytes = std::uint64_t{layout.fields.riffSize} + 8;
    WalkChunks(read, layout.riffBytes, layout);
    return layout;
}

std::optional<WaveLayout> ReadWaveFile(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // Non-blocking, so that a FIFO put in the file's place meanwhile cannot stall.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0 || fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const ReadAt read = [&file](std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
        std::size_t filled = 0;
        while (filled < count) {
            const ssize_t got = pread(file.Get(), bytes + filled, count - filled,
                                      static_cast<off_t>(offset + filled));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        return filled;
    };
    return ReadWaveLayout(read, static_cast<std::uint64_t>(status.st_size));
}

std::optional<Corvel::WaveHeaderFields> ReadCodecHeader(
    std::span<const std::uint8_t, Corvel::kWaveHeaderSize> bytes) {
    if (!StartsRiffWave(bytes.data())) return std::nullopt;
    const ReadAt read = [bytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
        if (offset >= bytes.size()) return std::size_t{0};
        const std::size_t available = std::min<std::size_t>(count, bytes.size() - offset);
        std::memcpy(into, bytes.data() + offset, available);
        return available;
    };
    // The sizes may say anything: the walk covers the header's own bytes.
    WaveLayout layout;
    layout.length = bytes.size();
    WalkChunks(read, bytes.size(), layout);
    // "fmt " first at 12 with 16 bytes puts the next chunk at 36, which must be "data".
    const bool codecLayout = layout.format && layout.format->offset == kFirstChunk &&
                             layout.format->size == kFormatFields && layout.data &&
                             layout.data->offset == Corvel::kWaveHeaderSize - kChunkHeader;
    if (!codecLayout) return std::nullopt;
    layout.fields.riffSize = Get32(bytes.data() + 4);
    return layout.fields;
}

}  // namespace PcmHost
