#include "encode/AudioSource.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "encode/Interrupt.h"
#include "encode/MappedInput.h"
#include "encode/PcmSampleBytes.h"

namespace PcmHost {

bool IsSupportedSampleSize(std::uint32_t bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

namespace {

class RawSource final : public AudioSource {
public:
    RawSource(const std::string& path, const PcmFormat& rawFormat) {
        format = rawFormat;
        name = path == "-" ? std::string("standard input") : path;
        if (path == "-") {
            descriptor = STDIN_FILENO;
        } else {
            descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) {
                throw SourceError("cannot open " + path + ": " + std::strerror(errno));
            }
            ownsDescriptor = true;
        }
        struct stat status {};
        if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
            const auto size = static_cast<std::uint64_t>(status.st_size);
            total = size - size % format.FrameBytes();
            posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
            mapping = std::make_unique<MappedInput>(descriptor, *total);
            if (mapping->CanMap()) {
                dropped = size - *total;
            } else {
                mapping.reset();
            }
        }
    }

    // A regular file is handed on from its mapping, in whole frames: the trailing
    // partial frame lies beyond the mapped size.
    std::span<const std::uint8_t> Next(std::uint8_t* scratch, std::size_t capacity) override {
        if (!mapping) return AudioSource::Next(scratch, capacity);
        const std::span<const std::uint8_t> view = mapping->View(mapped, capacity);
        mapped += view.size();
        return view;
    }

    ~RawSource() override {
        if (ownsDescriptor) close(descriptor);
    }

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override {
        if (mapping) {
            const std::span<const std::uint8_t> view = Next(data, capacity);
            std::copy(view.begin(), view.end(), data);
            return view.size();
        }
        std::size_t filled = carried;
        std::memcpy(data, carry, carried);
        carried = 0;
        while (filled < capacity && !atEnd) {
            const ssize_t got = read(descriptor, data + filled, capacity - filled);
            if (got > 0) {
                filled += static_cast<std::size_t>(got);
            } else if (got == 0) {
                atEnd = true;
            } else if (errno == EINTR) {
                if (InterruptSignal() != 0) break;
            } else {
                throw SourceError("cannot read " + name + ": " + std::strerror(errno));
            }
        }
        // Only whole frames go on; a partial frame waits for the rest of its bytes.
        const std::size_t whole = filled - filled % format.FrameBytes();
        carried = filled - whole;
        std::memcpy(carry, data + whole, carried);
        if (atEnd && whole == 0) {
            dropped = carried;
        }
        return whole;
    }

    std::optional<std::uint64_t> TotalBytes() const override { return total; }
    std::uint64_t DroppedBytes() const override {
        return mapping && mapped < *total ? 0 : dropped;
    }

private:
    std::unique_ptr<MappedInput> mapping;
    std::uint64_t mapped = 0;  // bytes handed on from the mapping
    int descriptor = -1;
    bool ownsDescriptor = false;
    bool atEnd = false;
    std::optional<std::uint64_t> total;
    std::uint8_t carry[8] = {};
    std::size_t carried = 0;
    std::uint64_t dropped = 0;
};

// Sample sizes of libsndfile's integer encodings: PCM keeps its size; codecs that
// decode to at most 16 bits of precision give 16. Anything else (float, double, the
// lossy codecs) has no integer size of its own.
std::optional<std::uint32_t> IntegerSampleSize(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_DPCM_8:
            return 8;
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_DPCM_16:
        case SF_FORMAT_ALAC_16:
        case SF_FORMAT_DWVW_12:
        case SF_FORMAT_DWVW_16:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_GSM610:
        case SF_FORMAT_VOX_ADPCM:
        case SF_FORMAT_NMS_ADPCM_16:
        case SF_FORMAT_NMS_ADPCM_24:
        case SF_FORMAT_NMS_ADPCM_32:
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40:
            return 16;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_DWVW_24:
            return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_ALAC_32:
            return 32;
        default:
            return std::nullopt;
    }
}

// Floating-point and lossy inputs become 24-bit: more than they resolve, without
// pretending to a 32-bit integer range.
constexpr std::uint32_t kFloatSampleSize = 24;

// Full scale at 24 bits.
constexpr double kFloatScale = 8388608.0;

// libsndfile hands out floating-point data as integers without scaling it, so those
// samples are read as doubles and quantised here, clipped to full scale.
std::int32_t QuantiseToLeftJustified24(double sample) {
    const double scaled = std::nearbyint(sample * kFloatScale);
    const double clipped = std::clamp(scaled, -kFloatScale, kFloatScale - 1.0);
    return static_cast<std::int32_t>(clipped) * 256;
}

class DecodedSource final : public AudioSource {
public:
    explicit DecodedSource(const std::string& path) {
        name = path;
        SF_INFO info{};
        file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr) {
            throw SourceError("cannot decode " + path + ": " + sf_strerror(nullptr));
        }
        if (info.channels < 1 || info.channels > 2) {
            sf_close(file);
            throw SourceError(path + " has " + std::to_string(info.channels) +
                              " channels; the codec takes mono or stereo only");
        }
        if (info.samplerate < 1) {
            sf_close(file);
            throw SourceError(path + " has no valid sample rate");
        }
        format.rate = static_cast<std::uint32_t>(info.samplerate);
        format.channels = static_cast<std::uint32_t>(info.channels);
        const auto integerSize = IntegerSampleSize(info.format & SF_FORMAT_SUBMASK);
        format.bits = integerSize.value_or(kFloatSampleSize);
        readAsDouble = !integerSize;
        if (info.frames > 0 && info.frames != SF_COUNT_MAX) {
            total = static_cast<std::uint64_t>(info.frames) * format.FrameBytes();
        }
    }

    ~DecodedSource() override { sf_close(file); }

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override {
        const std::size_t frames = capacity / format.FrameBytes();
        if (frames == 0) return 0;
        const std::size_t wanted = frames * format.channels;
        sf_count_t got = 0;
        if (readAsDouble) {
            if (doubles.size() < wanted) doubles.resize(wanted);
            got = sf_readf_double(file, doubles.data(), static_cast<sf_count_t>(frames));
        } else {
            if (integers.size() < wanted) integers.resize(wanted);
            got = sf_readf_int(file, integers.data(), static_cast<sf_count_t>(frames));
        }
        if (got < 0 || (got < static_cast<sf_count_t>(frames) && sf_error(file) != SF_ERR_NO_ERROR)) {
            throw SourceError("cannot decode " + name + ": " + sf_strerror(file));
        }
        const std::uint32_t bytes = format.bits / 8;
        std::uint8_t* out = data;
        const std::size_t samples = static_cast<std::size_t>(got) * format.channels;
        for (std::size_t index = 0; index < samples; ++index) {
            const std::int32_t value =
                readAsDouble ? QuantiseToLeftJustified24(doubles[index]) : integers[index];
            out = PutSample(out, value, bytes);
        }
        return static_cast<std::size_t>(out - data);
    }

    std::optional<std::uint64_t> TotalBytes() const override { return total; }

private:
    SNDFILE* file = nullptr;
    bool readAsDouble = false;
    std::vector<int> integers;
    std::vector<double> doubles;
    std::optional<std::uint64_t> total;
};

class ToneSource final : public AudioSource {
public:
    ToneSource(const PcmFormat& toneFormat, double seconds, double toneFrequency)
        : frequency(toneFrequency) {
        format = toneFormat;
        name = "built-in test tone";
        totalFrames = static_cast<std::uint64_t>(std::llround(seconds * format.rate));
    }

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override {
        const std::uint64_t frames =
            std::min<std::uint64_t>(capacity / format.FrameBytes(), totalFrames - nextFrame);
        const std::uint32_t bytes = format.bits / 8;
        std::uint8_t* out = data;
        for (std::uint64_t frame = 0; frame < frames; ++frame, ++nextFrame) {
            const double phase = 2.0 * std::numbers::pi * frequency *
                                 static_cast<double>(nextFrame) / format.rate;
            // Half of full scale, as a left-justified 32-bit value.
            const auto value = static_cast<std::int32_t>(std::lround(0.5 * std::sin(phase) * 2147483647.0));
            for (std::uint32_t channel = 0; channel < format.channels; ++channel) {
                out = PutSample(out, value, bytes);
            }
        }
        return static_cast<std::size_t>(out - data);
    }

    std::optional<std::uint64_t> TotalBytes() const override {
        return totalFrames * format.FrameBytes();
    }

private:
    double frequency;
    std::uint64_t totalFrames = 0;
    std::uint64_t nextFrame = 0;
};

}  // namespace

std::unique_ptr<AudioSource> OpenRawSource(const std::string& path, const PcmFormat& format) {
    return std::make_unique<RawSource>(path, format);
}

std::unique_ptr<AudioSource> OpenDecodedSource(const std::string& path) {
    return std::make_unique<DecodedSource>(path);
}

std::unique_ptr<AudioSource> MakeToneSource(const PcmFormat& format, double seconds,
                                            double frequency) {
    return std::make_unique<ToneSource>(format, seconds, frequency);
}

}  // namespace PcmHost
