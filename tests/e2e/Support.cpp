#include "Support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <sstream>

namespace E2E {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    ASSERT_TRUE(file.good()) << path;
}

std::string ReadAtLeast(int descriptor, std::size_t bytes) {
    std::string received;
    char chunk[65536];
    while (received.size() < bytes) {
        const ssize_t got = read(descriptor, chunk, sizeof chunk);
        if (got <= 0) break;
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

void ReadToEnd(int descriptor, std::string* into) {
    char chunk[65536];
    for (ssize_t got; (got = read(descriptor, chunk, sizeof chunk)) > 0;) {
        into->append(chunk, static_cast<std::size_t>(got));
    }
}

bool Exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

std::string PseudoRandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int index = 3; index >= 0; --index) {
        value = value << 8 |
                static_cast<std::uint8_t>(bytes.at(offset + static_cast<std::size_t>(index)));
    }
    return value;
}

Decoded DecodeWithSndfile(const std::string& path) {
    Decoded decoded;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &decoded.info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr) return decoded;
    decoded.samples.resize(static_cast<std::size_t>(decoded.info.frames * decoded.info.channels));
    EXPECT_EQ(sf_readf_double(file, decoded.samples.data(), decoded.info.frames),
              decoded.info.frames);
    sf_close(file);
    return decoded;
}

void WriteTone(const std::string& path, int format, int rate, int channels, double seconds,
               double hz, double amplitude) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(std::llround(seconds * rate));
    std::vector<double> samples(static_cast<std::size_t>(frames * channels));
    for (sf_count_t frame = 0; frame < frames; ++frame) {
        const double value =
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / rate);
        for (int channel = 0; channel < channels; ++channel) {
            samples[static_cast<std::size_t>(frame * channels + channel)] = value;
        }
    }
    ASSERT_EQ(sf_writef_double(file, samples.data(), frames), frames);
    sf_close(file);
}

SoundFileView ReadWithSndfile(const std::string& path) {
    SoundFileView view;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        view.error = sf_strerror(nullptr);
        return view;
    }
    view.opened = true;
    view.sampleRate = info.samplerate;
    view.channels = info.channels;
    view.frames = info.frames;
    view.majorFormat = info.format & SF_FORMAT_TYPEMASK;
    view.subtype = info.format & SF_FORMAT_SUBMASK;
    int bytesPerSample = 0;
    switch (view.subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: bytesPerSample = 1; break;
    case SF_FORMAT_PCM_16: bytesPerSample = 2; break;
    case SF_FORMAT_PCM_24: bytesPerSample = 3; break;
    case SF_FORMAT_PCM_32: bytesPerSample = 4; break;
    default: break;
    }
    if (bytesPerSample != 0) {
        view.rawSamples.resize(static_cast<std::size_t>(info.frames) *
                               static_cast<std::size_t>(info.channels * bytesPerSample));
        const sf_count_t got = sf_read_raw(file, view.rawSamples.data(),
                                           static_cast<sf_count_t>(view.rawSamples.size()));
        view.rawSamples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
    }
    sf_close(file);
    return view;
}

std::string Checksum(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::uint64_t hash = 1469598103934665603ull;
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        for (std::streamsize index = 0; index < file.gcount(); ++index) {
            hash = (hash ^ static_cast<std::uint8_t>(buffer[index])) * 1099511628211ull;
        }
    }
    std::ostringstream text;
    text << std::hex << hash;
    return text.str();
}

std::map<std::string, std::string> ChecksumsOf(const std::string& dir) {
    std::map<std::string, std::string> sums;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file())
            sums[entry.path().filename().string()] = Checksum(entry.path());
    }
    return sums;
}

std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

RunResult RunShell(const std::string& script, const std::string& cwd) {
    return RunProgram("sh", {"-c", "PCMHOST='" + PcmHostPath() + "'; " + script}, {}, cwd);
}

RunResult SoxRaw(const std::string& path) {
    return RunProgram("sox", {"-V1", path, "-t", "raw", "-"});
}

}  // namespace E2E
