#include "info/FileInfo.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace PcmHost {
namespace {

std::uint32_t Get32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

std::string FormatName(int format, std::string* extension) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
        return "unknown";
    }
    if (extension && info.extension) *extension = info.extension;
    return info.name;
}

std::optional<std::uint32_t> SampleSizeOf(int subtype, bool* floatingPoint) {
    *floatingPoint = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 32;
        case SF_FORMAT_DOUBLE:
            return 64;
        default:
            return std::nullopt;  // compressed: no fixed size per sample
    }
}

std::string Plural(std::uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// A chunk's four-character code is printable ASCII; anything else is no chunk.
bool IsChunkId(const unsigned char* id) {
    return std::all_of(id, id + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string ChunkText(const unsigned char* id, std::uint64_t offset, std::uint64_t size) {
    return "the \"" + std::string(reinterpret_cast<const char*>(id), 4) + "\" chunk at byte " +
           std::to_string(offset) + " (" + Plural(size, "byte") + ")";
}

// Bytes inside the RIFF size that start no chunk; right after the data chunk, the
// data chunk is shorter than what follows it.
std::string StrayBytesText(std::uint64_t bytes, std::uint64_t offset, bool afterData,
                           const WaveHeaderCheck& check) {
    if (afterData) {
        return "the data chunk describes " + Plural(check.dataBytesDescribed, "data byte") + ", but " +
               Plural(bytes, "byte") + " that belong to no chunk follow it inside the RIFF size";
    }
    return Plural(bytes, "byte") + " at byte " + std::to_string(offset) +
           " inside the RIFF size belong to no chunk";
}

}  // namespace

// Walks the chunks from the start: a writer may put others (LIST, fact) before the
// data, so the data chunk is found, not assumed at byte 36.
std::optional<WaveHeaderCheck> CheckWaveHeader(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(status.st_size);

    unsigned char start[44] = {};
    file.read(reinterpret_cast<char*>(start), sizeof start);
    const auto got = static_cast<std::size_t>(file.gcount());
    WaveHeaderCheck check;
    if (got == sizeof start && std::all_of(start, start + sizeof start, [](unsigned char b) { return b == 0; })) {
        check.zeroHeader = true;
        check.dataOffset = 44;
        check.dataBytesPresent = length - 44;
        check.problem = "the header is 44 zero bytes: a session that never ended (pcmhost repair "
                        "writes it from the file's length)";
        return check;
    }
    if (got < 12 || std::memcmp(start, "RIFF", 4) != 0 || std::memcmp(start + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    check.riffBytes = std::uint64_t{Get32(start + 4)} + 8;

    // Every byte inside the RIFF size (and the file) belongs to a chunk, or the layout
    // is a problem: the first one found is kept.
    const std::uint64_t walkEnd = std::min(check.riffBytes, length);
    std::string layout;
    std::uint64_t offset = 12;
    std::uint64_t dataEnd = 0;  // where the data chunk and its pad byte end
    bool foundData = false;
    while (offset < walkEnd && layout.empty()) {
        unsigned char chunk[8] = {};
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        if (walkEnd - offset < 8 || !file.read(reinterpret_cast<char*>(chunk), sizeof chunk) ||
            !IsChunkId(chunk)) {
            layout = StrayBytesText(walkEnd - offset, offset, foundData && offset == dataEnd, check);
            break;
        }
        const std::uint64_t size = Get32(chunk + 4);
        const std::uint64_t bodyEnd = offset + 8 + size;
        const bool isData = std::memcmp(chunk, "data", 4) == 0;
        if (isData && !foundData) {
            foundData = true;
            check.dataOffset = offset + 8;
            check.dataBytesDescribed = size;
            check.dataBytesPresent = length - check.dataOffset;
            dataEnd = bodyEnd + (size & 1);
        }
        // A data chunk past the end is a truncated file, said below.
        if (bodyEnd > length && !isData) {
            layout = ChunkText(chunk, offset, size) + " runs " + Plural(bodyEnd - length, "byte") +
                     " past the end of the file";
        } else if (bodyEnd > check.riffBytes && bodyEnd <= length) {
            layout = ChunkText(chunk, offset, size) + " runs " + Plural(bodyEnd - check.riffBytes, "byte") +
                     " past the RIFF size";
        }
        // A missing pad byte after the last chunk is common, and harmless.
        offset = std::min(bodyEnd + (size & 1), std::max(bodyEnd, walkEnd));
    }

    if (!foundData) {
        check.problem = layout.empty() ? "it has no data chunk within its " + Plural(length, "byte") : layout;
    } else if (check.dataBytesPresent < check.dataBytesDescribed) {
        check.problem = "truncated: the header describes " +
                        Plural(check.dataBytesDescribed, "data byte") + ", the file holds " +
                        std::to_string(check.dataBytesPresent);
    } else if (!layout.empty()) {
        check.problem = layout;
    } else if (check.riffBytes != length) {
        check.problem = "the RIFF size describes " + Plural(check.riffBytes, "byte") +
                        ", the file has " + std::to_string(length);
    }
    return check;
}

bool DescribeFile(const std::string& path, FileDescription* description, std::string* error) {
    FileDescription found;
    found.path = path;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        *error = std::string(std::strerror(errno));
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        *error = "Is a directory";
        return false;
    }
    // A pipe or a device has no length to check the header against, and opening a
    // pipe without a writer would wait for ever.
    if (!S_ISREG(status.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    found.fileBytes = static_cast<std::uint64_t>(status.st_size);
    found.header = CheckWaveHeader(path);

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = sf_strerror(nullptr);
        if (found.header && found.header->zeroHeader) {
            // libsndfile's sentence ends with a full stop; the two are one line.
            while (!error->empty() && error->back() == '.') error->pop_back();
            *error += "; " + found.header->problem;
        }
        return false;
    }
    sf_close(file);
    found.container = FormatName(info.format & SF_FORMAT_TYPEMASK, &found.containerExtension);
    found.encoding = FormatName(info.format & SF_FORMAT_SUBMASK, nullptr);
    found.sampleSize = SampleSizeOf(info.format & SF_FORMAT_SUBMASK, &found.floatingPoint);
    found.sampleRate = static_cast<std::uint32_t>(info.samplerate);
    found.channels = static_cast<std::uint32_t>(info.channels);
    found.frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    found.seconds = info.samplerate > 0 ? static_cast<double>(found.frames) / info.samplerate : 0.0;
    *description = std::move(found);
    return true;
}

void PrintFileDescription(const FileDescription& d) {
    std::printf("File:         %s\n", d.path.c_str());
    std::printf("File size:    %" PRIu64 " bytes\n", d.fileBytes);
    std::printf("Format:       %s, %s\n", d.container.c_str(), d.encoding.c_str());
    if (d.sampleSize) {
        std::printf("Sample size:  %" PRIu32 " bits%s\n", *d.sampleSize,
                    d.floatingPoint ? " (floating point)" : "");
    } else {
        std::printf("Sample size:  none of its own (compressed)\n");
    }
    std::printf("Sample rate:  %" PRIu32 " Hz\n", d.sampleRate);
    std::printf("Channels:     %" PRIu32 "\n", d.channels);
    std::printf("Frames:       %" PRIu64 "\n", d.frames);
    std::printf("Duration:     %.3f s\n", d.seconds);
    if (d.header) {
        std::printf("Header:       %s\n",
                    d.header->problem.empty() ? "agrees with the file's length"
                                              : d.header->problem.c_str());
    }
}

nlohmann::ordered_json FileDescriptionJson(const FileDescription& d) {
    nlohmann::ordered_json json;
    json["kind"] = "file";
    json["path"] = d.path;
    json["file_bytes"] = d.fileBytes;
    json["container"] = {{"name", d.container}, {"extension", d.containerExtension}};
    json["encoding"] = d.encoding;
    json["sample_size"] = d.sampleSize ? nlohmann::ordered_json(*d.sampleSize) : nullptr;
    json["floating_point"] = d.floatingPoint;
    json["sample_rate"] = d.sampleRate;
    json["channels"] = d.channels;
    json["frames"] = d.frames;
    json["duration_seconds"] = d.seconds;
    if (d.header) {
        json["wave_header"] = {{"agrees", d.header->problem.empty()},
                               {"problem", d.header->problem.empty()
                                               ? nlohmann::ordered_json(nullptr)
                                               : nlohmann::ordered_json(d.header->problem)},
                               {"riff_bytes", d.header->riffBytes},
                               {"data_offset", d.header->dataOffset},
                               {"data_bytes_described", d.header->dataBytesDescribed},
                               {"data_bytes_present", d.header->dataBytesPresent}};
    } else {
        json["wave_header"] = nullptr;
    }
    return json;
}

}  // namespace PcmHost
