#include "encode/AudioSource.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "encode/Interrupt.h"
#include "encode/ReadAhead.h"
#include "encode/PcmSampleBytes.h"

namespace PcmHost {

bool IsSupportedSampleSize(std::uint32_t bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

std::vector<std::string> AudioSource::Warnings() const {
    std::vector<std::string> warnings;
    if (DroppedBytes() != 0) {
        warnings.push_back("the last " + std::to_string(DroppedBytes()) + " bytes of " + name +
                           " do not make a whole frame and were left out");
    }
    return warnings;
}

namespace {

class RawSource final : public AudioSource {
public:
    // pending: bytes already taken from the input (while looking for a header), which
    // come first.
    RawSource(const std::string& path, const PcmFormat& rawFormat, std::string pending = {},
              bool mapInput = true) {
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
        }
        try {
            input.emplace(descriptor, name, format.FrameBytes(), std::move(pending), mapInput);
        } catch (...) {
            if (ownsDescriptor) close(descriptor);
            throw;
        }
    }

    ~RawSource() override {
        if (ownsDescriptor) close(descriptor);
    }

    std::span<const std::uint8_t> Next(std::uint8_t*, std::size_t capacity) override {
        return input->Next(capacity);
    }

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override {
        const std::span<const std::uint8_t> view = input->Next(capacity);
        std::copy(view.begin(), view.end(), data);
        return view.size();
    }

    std::optional<std::uint64_t> TotalBytes() const override { return total; }
    std::uint64_t DroppedBytes() const override { return input->DroppedBytes(); }
    std::string LossCause() const override { return input->LossCause(); }

private:
    int descriptor = -1;
    bool ownsDescriptor = false;
    std::optional<std::uint64_t> total;
    std::optional<ReadAhead> input;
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
// samples are read as doubles and quantised here, clipped to full scale. NaN carries
// no level and becomes silence; infinities clip like any other value past full scale.
std::int32_t QuantiseToLeftJustified24(double sample) {
    if (std::isnan(sample)) return 0;
    const double clipped = std::clamp(sample * kFloatScale, -kFloatScale, kFloatScale - 1.0);
    return static_cast<std::int32_t>(std::nearbyint(clipped)) * 256;
}

// Decoded samples as WAV stores them, one loop per sample size so that the size is no
// decision per sample; returns the bytes written.
template <std::uint32_t kWidth, typename Sample, typename ToLeftJustified>
std::size_t PackSamples(const Sample* in, std::size_t samples, std::uint8_t* out,
                        ToLeftJustified toLeftJustified) {
    for (std::size_t index = 0; index < samples; ++index) {
        PutSample(out + index * kWidth, toLeftJustified(in[index]), kWidth);
    }
    return samples * kWidth;
}

// Bytes read from the start of standard input to look for a header: more than any
// header libsndfile reads before it knows the format.
constexpr std::size_t kProbeBytes = 64 * 1024;

// A file held in memory, for libsndfile's virtual I/O. length may claim more than the
// bytes held: reads past them find nothing, so the header's own promise is what
// libsndfile reports.
struct MemoryFile {
    const std::string* bytes = nullptr;
    sf_count_t position = 0;
    sf_count_t length = 0;
};

SF_VIRTUAL_IO MemoryFileIO() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return static_cast<MemoryFile*>(user)->length; };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto* file = static_cast<MemoryFile*>(user);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : file->length;
        file->position = std::max<sf_count_t>(0, base + offset);
        return file->position;
    };
    io.read = [](void* data, sf_count_t count, void* user) -> sf_count_t {
        auto* file = static_cast<MemoryFile*>(user);
        const auto size = static_cast<sf_count_t>(file->bytes->size());
        const sf_count_t available = std::clamp<sf_count_t>(size - file->position, 0, count);
        std::memcpy(data, file->bytes->data() + file->position, static_cast<std::size_t>(available));
        file->position += available;
        return available;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) { return static_cast<MemoryFile*>(user)->position; };
    return io;
}

std::string FormatName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
        return "audio";
    }
    return info.name;
}

// The format of the header at the start of bytes, or "".
std::string HeaderIn(const std::string& bytes) {
    MemoryFile file{&bytes, 0, static_cast<sf_count_t>(bytes.size())};
    SF_VIRTUAL_IO io = MemoryFileIO();
    SF_INFO info{};
    SNDFILE* probe = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (probe == nullptr) return {};
    sf_close(probe);
    return FormatName(info.format);
}

std::string ReadPrefix(int descriptor, std::size_t count, std::optional<off_t> at) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = at ? pread(descriptor, bytes.data() + filled, count - filled,
                                       *at + static_cast<off_t>(filled))
                               : read(descriptor, bytes.data() + filled, count - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR || InterruptSignal() != 0) {
            throw SourceError("cannot read standard input: " + std::string(std::strerror(errno)));
        }
    }
    bytes.resize(filled);
    return bytes;
}

// Only a regular file may be opened just to look at it: opening and closing a named
// pipe releases its writer, whose next write then fails for want of a reader, and what
// a pipe or a device gave to the look would be gone from the job.
bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The frames that the header of the file at path promises, read with a length that
// cannot cut them short; 0 when it promises none. libsndfile otherwise trims the
// count to what the file holds, which hides a truncated file.
sf_count_t PromisedFrames(const std::string& path) {
    if (!IsRegularFile(path)) return 0;
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return 0;
    const std::string header = ReadPrefix(descriptor, kProbeBytes, off_t{0});
    close(descriptor);
    MemoryFile file{&header, 0, sf_count_t{1} << 62};
    SF_VIRTUAL_IO io = MemoryFileIO();
    SF_INFO info{};
    SNDFILE* probe = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (probe == nullptr) return 0;
    sf_close(probe);
    return info.frames;
}

// Feeds standard input, after the bytes already taken from it, into a pipe that
// libsndfile reads as it reads any pipe: a header found in the first bytes must be
// read again from its start, and a pipe cannot be rewound.
class StandardInputFeeder {
public:
    explicit StandardInputFeeder(std::string taken) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            throw SourceError("cannot create a pipe: " + std::string(std::strerror(errno)));
        }
        readEnd = ends[0];
        writeEnd = ends[1];
        // Non-blocking, so that a reader that stops reading cannot hold the feeder.
        fcntl(writeEnd, F_SETFL, O_NONBLOCK);
        // Interrupts belong to the job's thread, whose reads they must stop.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        worker = std::thread([this, bytes = std::move(taken)] { Feed(bytes); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~StandardInputFeeder() {
        stop = true;
        worker.join();
    }
    // The pipe's read end, for libsndfile, which closes it.
    int ReadEnd() const { return readEnd; }
    // Called once libsndfile has closed the read end, which ends any write waiting.
    void Stop() { stop = true; }

private:
    bool WriteAll(const char* data, std::size_t size) {
        while (size > 0) {
            if (stop) return false;
            const ssize_t written = write(writeEnd, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    pollfd entry{writeEnd, POLLOUT, 0};
                    poll(&entry, 1, 100);
                    continue;
                }
                return false;  // EPIPE: the reader is gone
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    void Feed(const std::string& taken) {
        std::vector<char> buffer(1 << 16);
        bool open = WriteAll(taken.data(), taken.size());
        while (open && !stop && InterruptSignal() == 0) {
            pollfd entry{STDIN_FILENO, POLLIN, 0};
            // A stalled input must not hold up an interrupted job for long.
            if (poll(&entry, 1, 100) <= 0) continue;
            const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            open = WriteAll(buffer.data(), static_cast<std::size_t>(got));
        }
        close(writeEnd);
    }

    int readEnd = -1;
    int writeEnd = -1;
    std::atomic<bool> stop{false};
    std::thread worker;
};

class DecodedSource final : public AudioSource {
public:
    // Opens path, or with feeder the pipe it fills, or with neither standard input as
    // a file. promised: the frames the header promises, when libsndfile's own count
    // may have been trimmed to the file's length.
    DecodedSource(const std::string& path, std::unique_ptr<StandardInputFeeder> inputFeeder)
        : feeder(std::move(inputFeeder)) {
        name = path == "-" ? std::string("standard input") : path;
        SF_INFO info{};
        if (feeder) {
            file = sf_open_fd(feeder->ReadEnd(), SFM_READ, &info, SF_TRUE);
        } else if (path == "-") {
            file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
        } else {
            file = sf_open(path.c_str(), SFM_READ, &info);
        }
        if (file == nullptr) {
            throw SourceError("cannot decode " + name + ": " + sf_strerror(nullptr));
        }
        if (info.channels < 1 || info.channels > 2) {
            Close();
            throw SourceError(name + " has " + std::to_string(info.channels) +
                              " channels; the codec takes mono or stereo only");
        }
        if (info.samplerate < 1) {
            Close();
            throw SourceError(name + " has no valid sample rate");
        }
        format.rate = static_cast<std::uint32_t>(info.samplerate);
        format.channels = static_cast<std::uint32_t>(info.channels);
        const auto integerSize = IntegerSampleSize(info.format & SF_FORMAT_SUBMASK);
        format.bits = integerSize.value_or(kFloatSampleSize);
        readAsDouble = !integerSize;
        if (info.frames > 0 && info.frames != SF_COUNT_MAX) {
            promisedFrames = info.frames;
            if (!feeder) total = static_cast<std::uint64_t>(info.frames) * format.FrameBytes();
        }
        if (!feeder && path != "-") promisedFrames = std::max(promisedFrames, PromisedFrames(path));
        // A length the header leaves open (a stream's placeholder size) is no promise.
        if (static_cast<std::uint64_t>(promisedFrames) * format.FrameBytes() >= kOpenLengthBytes) {
            promisedFrames = 0;
        }
    }

    ~DecodedSource() override { Close(); }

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
        framesRead += static_cast<std::uint64_t>(got);
        const std::size_t samples = static_cast<std::size_t>(got) * format.channels;
        if (readAsDouble) return PackSamples<3>(doubles.data(), samples, data, QuantiseToLeftJustified24);
        const auto asIs = [](int value) { return static_cast<std::int32_t>(value); };
        switch (format.bits / 8) {
            case 1: return PackSamples<1>(integers.data(), samples, data, asIs);
            case 2: return PackSamples<2>(integers.data(), samples, data, asIs);
            case 3: return PackSamples<3>(integers.data(), samples, data, asIs);
            default: return PackSamples<4>(integers.data(), samples, data, asIs);
        }
    }

    std::optional<std::uint64_t> TotalBytes() const override { return total; }
    bool Decoded() const override { return true; }

    std::vector<std::string> Warnings() const override {
        std::vector<std::string> warnings = AudioSource::Warnings();
        if (promisedFrames > 0 && framesRead < static_cast<std::uint64_t>(promisedFrames) &&
            InterruptSignal() == 0) {
            warnings.push_back(name + " ends early: its header promises " +
                               std::to_string(promisedFrames) + " frames, but only " +
                               std::to_string(framesRead) + " could be read");
        }
        return warnings;
    }

private:
    // WAV streams written without a known length carry sizes at or near 2^32.
    static constexpr std::uint64_t kOpenLengthBytes = 0xFFFFF000u;

    void Close() {
        if (file != nullptr) sf_close(file);
        file = nullptr;
        if (feeder) feeder->Stop();
    }

    std::unique_ptr<StandardInputFeeder> feeder;
    SNDFILE* file = nullptr;
    bool readAsDouble = false;
    std::vector<int> integers;
    std::vector<double> doubles;
    std::optional<std::uint64_t> total;
    sf_count_t promisedFrames = 0;
    std::uint64_t framesRead = 0;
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

std::unique_ptr<AudioSource> OpenRawSource(const std::string& path, const PcmFormat& format,
                                           bool mapInput) {
    return std::make_unique<RawSource>(path, format, std::string(), mapInput);
}

std::unique_ptr<AudioSource> OpenDecodedSource(const std::string& path) {
    return std::make_unique<DecodedSource>(path, nullptr);
}

std::unique_ptr<AudioSource> OpenStandardInput(const PcmFormat& format, bool headerless,
                                               std::string* header) {
    struct stat status {};
    const bool regular = fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode);
    // A file can be read again from where it starts, so looking takes nothing away.
    std::string taken = regular ? ReadPrefix(STDIN_FILENO, kProbeBytes, lseek(STDIN_FILENO, 0, SEEK_CUR))
                                : ReadPrefix(STDIN_FILENO, kProbeBytes, std::nullopt);
    *header = HeaderIn(taken);
    if (header->empty()) {
        return std::make_unique<RawSource>("-", format, regular ? std::string() : std::move(taken));
    }
    if (headerless) return nullptr;
    if (regular) return std::make_unique<DecodedSource>("-", nullptr);
    return std::make_unique<DecodedSource>("-", std::make_unique<StandardInputFeeder>(std::move(taken)));
}

std::string RecognisedHeader(const std::string& path) {
    if (!IsRegularFile(path)) return {};
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return {};
    std::string header;
    try {
        header = ReadPrefix(descriptor, kProbeBytes, off_t{0});
    } catch (const SourceError&) {
    }
    close(descriptor);
    return HeaderIn(header);
}

std::unique_ptr<AudioSource> MakeToneSource(const PcmFormat& format, double seconds,
                                            double frequency) {
    return std::make_unique<ToneSource>(format, seconds, frequency);
}

}  // namespace PcmHost
