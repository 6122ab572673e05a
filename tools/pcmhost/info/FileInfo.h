// pcmhost info FILE: what an audio file holds, as libsndfile reads it, and for a
// RIFF/WAVE file whether its header agrees with the file's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace PcmHost {

// What the RIFF/WAVE chunks of a file say, against what the file holds.
struct WaveHeaderCheck {
    bool zeroHeader = false;       // 44 zero bytes: a session that never ended
    std::uint64_t riffBytes = 0;   // the RIFF size field + 8
    std::uint64_t dataOffset = 0;  // where the data chunk's samples start
    std::uint64_t dataBytesDescribed = 0;
    std::uint64_t dataBytesPresent = 0;
    // The data size is a stream writer's placeholder and the file holds less: the
    // length was left open, and the data runs to the end of the file.
    bool openLength = false;
    std::string problem;  // "" when the header agrees with the length
};

struct FileDescription {
    std::string path;
    std::uint64_t fileBytes = 0;
    std::string container;                    // "WAV (Microsoft)"
    std::string containerExtension;           // "wav"
    std::string encoding;                     // "Signed 16 bit PCM"
    std::string samplesName;                  // "FLAC 24-bit", "MP3": as pcmhost names them
    std::optional<std::uint32_t> sampleSize;  // bits; none for compressed encodings
    bool floatingPoint = false;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint64_t frames = 0;
    double seconds = 0;
    std::optional<WaveHeaderCheck> header;  // RIFF/WAVE files only
};

// Reads the RIFF/WAVE chunk layout of path; none when the file is not RIFF/WAVE (nor
// 44 zero bytes).
std::optional<WaveHeaderCheck> CheckWaveHeader(const std::string& path);

// Describes path; false with the reason in *error when libsndfile cannot read it, and
// *reached (when given) false when that is because the file itself could not be
// reached (missing, a folder, no regular file, no permission) rather than its content.
bool DescribeFile(const std::string& path, FileDescription* description, std::string* error,
                  bool* reached = nullptr);

void PrintFileDescription(const FileDescription& description);
// The "path_hex" beside a "path": null, or the name's bytes when they are no UTF-8.
nlohmann::ordered_json NameHexJson(const std::string& name);
nlohmann::ordered_json FileDescriptionJson(const FileDescription& description);

}  // namespace PcmHost
