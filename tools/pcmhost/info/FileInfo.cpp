#include "info/FileInfo.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/ShownName.h"
#include "core/Translation.h"
#include "core/WaveReader.h"
#include "info/FieldLines.h"
#include "encode/AudioSource.h"

namespace PcmHost {
namespace {

std::string FormatName(int format, std::string* extension) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
        return Tr("unknown");
    }
    if (extension && info.extension) *extension = info.extension;
    return info.name;
}

std::optional<std::uint32_t> SampleSizeOf(int subtype, bool* floatingPoint) {
    *floatingPoint = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return std::nullopt;  // compressed: no fixed size per sample
    }
}

std::string Bytes(std::uint64_t count) {
    return TrPlural("{1} byte", "{1} bytes", count, {std::to_string(count)});
}

std::string DataBytes(std::uint64_t count) {
    return TrPlural("{1} data byte", "{1} data bytes", count, {std::to_string(count)});
}

std::string ChunkText(const RiffChunk& chunk) {
    return TrFormat("the \"{1}\" chunk at byte {2} ({3})",
                    {std::string(chunk.id.data(), chunk.id.size()), std::to_string(chunk.offset),
                     Bytes(chunk.size)});
}

// Bytes inside the RIFF size that start no chunk; right after the data chunk, the
// data chunk is shorter than what follows it.
std::string StrayBytesText(const WaveLayout& layout, const WaveHeaderCheck& check) {
    if (layout.data && layout.data->offset == layout.last->offset) {
        return TrFormat(
            "the data chunk describes {1}, but {2} that belong to no chunk follow it "
            "inside the RIFF size",
            {DataBytes(check.dataBytesDescribed), Bytes(layout.strayBytes)});
    }
    return TrFormat("{1} at byte {2} inside the RIFF size belong to no chunk",
                    {Bytes(layout.strayBytes), std::to_string(layout.strayOffset)});
}

// The first fault of the layout, or "".
std::string LayoutText(const WaveLayout& layout, const WaveHeaderCheck& check) {
    switch (layout.end) {
    case WalkEnd::Complete: return {};
    case WalkEnd::StrayBytes: return StrayBytesText(layout, check);
    case WalkEnd::ChunkPastFile:
        return TrFormat("{1} runs {2} past the end of the file",
                        {ChunkText(*layout.last), Bytes(layout.last->BodyEnd() - layout.length)});
    case WalkEnd::ChunkPastRiff:
        return TrFormat(
            "{1} runs {2} past the RIFF size",
            {ChunkText(*layout.last), Bytes(layout.last->BodyEnd() - layout.riffBytes)});
    }
    return {};
}

// What the "fmt " chunk says about each frame's bytes against its own other fields, or
// "". Readers derive the frame of sample formats from the channels and the sample size
// and disagree about a block align that contradicts it (libsndfile ignores it, others
// step by it), so such a header no longer says what the samples are; a block align of 0
// is no frame at all, whatever the encoding. Compressed encodings have blocks of their
// own size, so only that is asked of them.
std::string FormatText(const WaveLayout& layout) {
    const Corvel::WaveHeaderFields& fields = layout.fields;
    if (!layout.format || fields.formatSize == 0) return {};
    constexpr std::uint16_t kPcm = 1, kFloat = 3, kALaw = 6, kMuLaw = 7, kExtensible = 0xFFFE;
    if (fields.blockAlign == 0) return Tr("the \"fmt \" chunk gives a block align of 0 bytes");
    const std::uint16_t tag = fields.formatTag;
    if (tag != kPcm && tag != kFloat && tag != kALaw && tag != kMuLaw && tag != kExtensible)
        return {};
    const std::uint64_t frameBytes =
        std::uint64_t{fields.channels} * Corvel::SampleContainerBytes(fields.bitsPerSample);
    if (fields.blockAlign != frameBytes) {
        return TrFormat(
            "the \"fmt \" chunk gives a block align of {1}, not the {2} of {3} of {4} bits",
            {Bytes(fields.blockAlign), std::to_string(frameBytes),
             TrPlural("{1} channel", "{1} channels", fields.channels,
                      {std::to_string(fields.channels)}),
             std::to_string(fields.bitsPerSample)});
    }
    const std::uint64_t byteRate = std::uint64_t{fields.sampleRate} * fields.blockAlign;
    if (fields.bytesPerSecond != byteRate) {
        return TrFormat(
            "the \"fmt \" chunk gives a byte rate of {1}, not the {2} of {3} frames of {4} a "
            "second",
            {std::to_string(fields.bytesPerSecond), std::to_string(byteRate),
             std::to_string(fields.sampleRate), Bytes(fields.blockAlign)});
    }
    return {};
}

}  // namespace

// A writer may put other chunks (LIST, fact) before the data, so the data chunk is
// found by the walk, not assumed at byte 36.
std::optional<WaveHeaderCheck> CheckWaveHeader(const std::string& path) {
    const std::optional<WaveLayout> layout = ReadWaveFile(path);
    if (!layout) return std::nullopt;
    WaveHeaderCheck check;
    if (layout->zeroHeader) {
        check.zeroHeader = true;
        check.dataOffset = Corvel::kWaveHeaderSize;
        check.dataBytesPresent = layout->length - Corvel::kWaveHeaderSize;
        check.problem =
            Tr("the header is 44 zero bytes: a session that never ended (pcmhost "
               "repair writes it from the file's length)");
        return check;
    }
    check.riffBytes = layout->riffBytes;
    const std::optional<RiffChunk>& data = layout->data;
    if (data) {
        check.dataOffset = data->BodyStart();
        check.dataBytesDescribed = data->size;
        check.dataBytesPresent = layout->length - check.dataOffset;
    }
    const std::string fault = LayoutText(*layout, check);
    const std::uint64_t frameBytes = std::uint64_t{layout->fields.channels} *
                                     Corvel::SampleContainerBytes(layout->fields.bitsPerSample);
    // encode reads such a file to its end, so it is not called cut here either; its
    // RIFF size, written with the same placeholder, is no promise then.
    check.openLength = data && check.dataBytesPresent < check.dataBytesDescribed &&
                       IsPlaceholderDataSize(check.dataBytesDescribed, frameBytes);
    if (!data) {
        check.problem =
            fault.empty() ? TrFormat("it has no data chunk within its {1}", {Bytes(layout->length)})
                          : fault;
    } else if (check.dataBytesPresent < check.dataBytesDescribed && !check.openLength) {
        check.problem =
            TrFormat("truncated: the header describes {1}, the file holds {2}",
                     {DataBytes(check.dataBytesDescribed), std::to_string(check.dataBytesPresent)});
    } else if (!fault.empty()) {
        check.problem = fault;
    } else if (const std::string format = FormatText(*layout); !format.empty()) {
        check.problem = format;
    } else if (check.riffBytes != layout->length && !check.openLength) {
        check.problem = TrFormat("the RIFF size describes {1}, the file has {2}",
                                 {Bytes(check.riffBytes), std::to_string(layout->length)});
    }
    return check;
}

bool DescribeFile(const std::string& path, FileDescription* description, std::string* error,
                  bool* reached) {
    bool unused = true;
    if (reached == nullptr) reached = &unused;
    *reached = false;
    FileDescription found;
    found.path = path;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        *error = std::string(std::strerror(errno));
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        *error = std::strerror(EISDIR);
        return false;
    }
    // A pipe or a device has no length to check the header against, and opening a
    // pipe without a writer would wait for ever.
    if (!S_ISREG(status.st_mode)) {
        *error = Tr("not a regular file");
        return false;
    }
    *reached = true;
    found.fileBytes = static_cast<std::uint64_t>(status.st_size);
    found.header = CheckWaveHeader(path);

    SF_INFO info{};
    errno = 0;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    const int openError = errno;
    if (file == nullptr && sf_error(nullptr) == SF_ERR_SYSTEM && openError != 0) {
        // An open the system refused (permission) says nothing about the content.
        *reached = false;
        *error = std::strerror(openError);
        return false;
    }
    if (file == nullptr) {
        // libsndfile's sentence ends with a full stop, which the line it ends does not.
        *error = sf_strerror(nullptr);
        while (!error->empty() && error->back() == '.') error->pop_back();
        if (found.header && found.header->zeroHeader) *error += "; " + found.header->problem;
        return false;
    }
    sf_close(file);
    found.container = FormatName(info.format & SF_FORMAT_TYPEMASK, &found.containerExtension);
    found.encoding = FormatName(info.format & SF_FORMAT_SUBMASK, nullptr);
    found.samplesName = EncodingName(info.format);
    found.sampleSize = SampleSizeOf(info.format & SF_FORMAT_SUBMASK, &found.floatingPoint);
    found.sampleRate = static_cast<std::uint32_t>(info.samplerate);
    found.channels = static_cast<std::uint32_t>(info.channels);
    found.frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    found.seconds = info.samplerate > 0 ? static_cast<double>(found.frames) / info.samplerate : 0.0;
    *description = std::move(found);
    return true;
}

void PrintFileDescription(const FileDescription& d) {
    const std::string size =
        !d.sampleSize     ? std::string(Tr("none of its own (compressed)"))
        : d.floatingPoint ? TrFormat("{1} bits (floating point)", {std::to_string(*d.sampleSize)})
                          : TrFormat("{1} bits", {std::to_string(*d.sampleSize)});
    std::vector<Field> fields = {
        {Tr("File:"), EscapeControls(d.path)},
        {Tr("File size:"), TrFormat("{1} bytes", {std::to_string(d.fileBytes)})},
        {Tr("Format:"), d.container + ", " + d.encoding},
        {Tr("Sample size:"), size},
        {Tr("Sample rate:"), std::to_string(d.sampleRate) + " Hz"},
        {Tr("Channels:"), std::to_string(d.channels)},
        {Tr("Frames:"), std::to_string(d.frames)},
        {Tr("Duration:"), FormatDuration(d.seconds)}};
    if (d.header) {
        fields.push_back(
            {Tr("Header:"), !d.header->problem.empty() ? d.header->problem
                            : d.header->openLength
                                ? std::string(Tr("leaves the length open (its data size is a "
                                                 "stream's placeholder): the data runs to the "
                                                 "end of the file"))
                                : std::string(Tr("agrees with the file's length"))});
    }
    const std::size_t column = ValueColumn(fields, 14);
    for (const Field& field : fields) PrintField(field, column);
}

nlohmann::ordered_json NameHexJson(const std::string& name) {
    const std::string hex = HexUnlessUtf8(name);
    return hex.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(hex);
}

nlohmann::ordered_json FileDescriptionJson(const FileDescription& d) {
    nlohmann::ordered_json json;
    json["kind"] = "file";
    json["path"] = d.path;
    json["path_hex"] = NameHexJson(d.path);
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
        json["wave_header"] = {
            {"agrees", d.header->problem.empty() && !d.header->openLength},
            {"problem", d.header->problem.empty() ? nlohmann::ordered_json(nullptr)
                                                  : nlohmann::ordered_json(d.header->problem)},
            {"riff_bytes", d.header->riffBytes},
            {"data_offset", d.header->dataOffset},
            {"data_bytes_described", d.header->dataBytesDescribed},
            {"data_bytes_present", d.header->dataBytesPresent},
            {"open_length", d.header->openLength}};
    } else {
        json["wave_header"] = nullptr;
    }
    return json;
}

}  // namespace PcmHost
