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
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "core/TemporaryFiles.h"
#include "core/Translation.h"
#include "core/WaveReader.h"
#include "encode/Interrupt.h"
#include "encode/ReadAhead.h"
#include "encode/PcmSampleBytes.h"

namespace PcmHost {

std::string AudioSource::Encoding() const {
    return TrFormat("{1}-bit", {std::to_string(format.bits)});
}

std::vector<std::string> AudioSource::Warnings() const {
    std::vector<std::string> warnings;
    if (DroppedBytes() != 0) {
        warnings.push_back(
            TrPlural("the last {1} byte of {2} does not make a whole frame and was left out",
                     "the last {1} bytes of {2} do not make a whole frame and were left out",
                     DroppedBytes(), {std::to_string(DroppedBytes()), name}));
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
        name = path == "-" ? std::string(Tr("standard input")) : path;
        if (path == "-") {
            descriptor = STDIN_FILENO;
        } else {
            descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) {
                throw SourceError(TrFormat("cannot open {1}: {2}", {path, std::strerror(errno)}));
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
    case SF_FORMAT_DPCM_8: return 8;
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
    case SF_FORMAT_G723_40: return 16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_DWVW_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: return 32;
    default: return std::nullopt;
    }
}

// The bytes a sample takes in the file, for the encodings that store every sample in
// as many; none for those that store blocks (compressed ones).
std::optional<std::uint32_t> StoredSampleBytes(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return std::nullopt;
    }
}

// Floating-point and lossy inputs become 24-bit: more than they resolve, without
// pretending to a 32-bit integer range.
constexpr std::uint32_t kFloatSampleSize = 24;

// Full scale at 24 bits.
constexpr double kFloatScale = 8388608.0;

// libsndfile hands out floating-point data as integers without scaling it, so those
// samples are read as doubles and quantised here, clipped to full scale; a sample
// beyond it is counted in *clipped (1.0 itself, one step above the largest integer,
// loses only that step). NaN carries no level and becomes silence, counted in
// *notNumbers; infinities clip like any other value past full scale.
std::int32_t QuantiseToLeftJustified24(double sample, std::uint64_t* clipped,
                                       std::uint64_t* notNumbers) {
    if (std::isnan(sample)) {
        ++*notNumbers;
        return 0;
    }
    const double rounded = std::nearbyint(sample * kFloatScale);
    *clipped += rounded > kFloatScale || rounded < -kFloatScale;
    return static_cast<std::int32_t>(std::clamp(rounded, -kFloatScale, kFloatScale - 1.0)) * 256;
}

// The size of libsndfile's floating-point subtypes; 0 for the others read as doubles.
std::uint32_t FloatBits(int subtype) {
    switch (subtype) {
    case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 0;
    }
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
        const sf_count_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? file->position
                                                     : file->length;
        file->position = std::max<sf_count_t>(0, base + offset);
        return file->position;
    };
    io.read = [](void* data, sf_count_t count, void* user) -> sf_count_t {
        auto* file = static_cast<MemoryFile*>(user);
        const auto size = static_cast<sf_count_t>(file->bytes->size());
        const sf_count_t available = std::clamp<sf_count_t>(size - file->position, 0, count);
        std::memcpy(data, file->bytes->data() + file->position,
                    static_cast<std::size_t>(available));
        file->position += available;
        return available;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) { return static_cast<MemoryFile*>(user)->position; };
    return io;
}

// libsndfile's text as part of a longer line: without its closing full stop.
std::string SndfileText(const char* text) {
    std::string line = text == nullptr ? std::string() : text;
    while (!line.empty() && (line.back() == '.' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string FormatName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
        return Tr("audio");
    }
    return info.name;
}

}  // namespace

// The container is named unless it is of WAV's family, which the output is too, or its
// encoding names it already (MPEG audio).
std::string EncodingName(int format) {
    const auto bits = [](int size) { return TrFormat("{1}-bit", {std::to_string(size)}); };
    std::string encoding;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: encoding = bits(8); break;
    case SF_FORMAT_PCM_16: encoding = bits(16); break;
    case SF_FORMAT_PCM_24: encoding = bits(24); break;
    case SF_FORMAT_PCM_32: encoding = bits(32); break;
    case SF_FORMAT_FLOAT: encoding = TrFormat("{1}-bit float", {"32"}); break;
    case SF_FORMAT_DOUBLE: encoding = TrFormat("{1}-bit float", {"64"}); break;
    case SF_FORMAT_ALAC_16: encoding = "ALAC " + bits(16); break;
    case SF_FORMAT_ALAC_20: encoding = "ALAC " + bits(20); break;
    case SF_FORMAT_ALAC_24: encoding = "ALAC " + bits(24); break;
    case SF_FORMAT_ALAC_32: encoding = "ALAC " + bits(32); break;
    case SF_FORMAT_MPEG_LAYER_I: return "MP1";
    case SF_FORMAT_MPEG_LAYER_II: return "MP2";
    case SF_FORMAT_MPEG_LAYER_III: return "MP3";
    default: {
        SF_FORMAT_INFO info{};
        info.format = format & SF_FORMAT_SUBMASK;
        const bool known = sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 &&
                           info.name != nullptr;
        encoding = known ? info.name : Tr("audio");
    }
    }
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_MPEG: return encoding;
    default: {
        // libsndfile's names are "FLAC (Free Lossless Audio Codec)", "AIFF (Apple/SGI)".
        const std::string container = FormatName(format);
        return container.substr(0, container.find(" (")) + " " + encoding;
    }
    }
}

namespace {

// libsndfile keeps the error of a failed open in one variable for the whole process,
// which every open sets: opens are serialised, so that each reads its own error even
// while a batch's workers open their inputs.
std::mutex& SndfileOpenLock() {
    static std::mutex lock;
    return lock;
}

// libsndfile's format number of the header at the start of bytes, or 0.
int HeaderFormat(const std::string& bytes) {
    MemoryFile file{&bytes, 0, static_cast<sf_count_t>(bytes.size())};
    SF_VIRTUAL_IO io = MemoryFileIO();
    SF_INFO info{};
    const std::lock_guard hold(SndfileOpenLock());
    SNDFILE* probe = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (probe == nullptr) return 0;
    sf_close(probe);
    return info.format;
}

// The format of the header at the start of bytes, or "".
std::string HeaderIn(const std::string& bytes) {
    const int format = HeaderFormat(bytes);
    return format == 0 ? std::string() : FormatName(format);
}

// Formats whose libsndfile reader seeks, or refuses a pipe outright: from a pipe they
// are decoded from a spool of the whole input.
bool ReaderSeeks(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
    case SF_FORMAT_VOC:
    case SF_FORMAT_XI:
    case SF_FORMAT_HTK:
    case SF_FORMAT_WVE: return true;
    default: return false;
    }
}

// at: where a file's bytes are read; without it, the stream's next bytes, which a
// signal ends.
std::string ReadPrefix(int descriptor, std::size_t count, std::optional<off_t> at,
                       const std::string& name = Tr("standard input")) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        if (!at && !AwaitInput(descriptor)) break;
        const ssize_t got = at ? pread(descriptor, bytes.data() + filled, count - filled,
                                       *at + static_cast<off_t>(filled))
                               : read(descriptor, bytes.data() + filled, count - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            throw SourceError(TrFormat("cannot read {1}: {2}", {name, std::strerror(errno)}));
        } else if (InterruptSignal() != 0) {
            break;  // the end of the input: the job decides what the bytes so far are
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

// The frames that the header at offset at of the file open at descriptor promises,
// read with a length that cannot cut them short; 0 when it promises none. libsndfile
// otherwise trims the count to what the file holds, which hides a truncated file.
sf_count_t PromisedFrames(int descriptor, off_t at, const std::string& name) {
    const std::string header = ReadPrefix(descriptor, kProbeBytes, at, name);
    MemoryFile file{&header, 0, sf_count_t{1} << 62};
    SF_VIRTUAL_IO io = MemoryFileIO();
    SF_INFO info{};
    const std::lock_guard hold(SndfileOpenLock());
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
            throw SourceError(TrFormat("cannot create a pipe: {1}", {std::strerror(errno)}));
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
    // Once libsndfile has read all it will: the bytes still to come, read and counted
    // up to limit (or until an interrupt).
    std::uint64_t CountRest(std::uint64_t limit) {
        std::vector<char> buffer(1 << 16);
        std::uint64_t rest = 0;
        while (rest < limit && InterruptSignal() == 0) {
            pollfd entry{readEnd, POLLIN, 0};
            if (poll(&entry, 1, 100) == 0) continue;
            const ssize_t got = read(readEnd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            rest += static_cast<std::uint64_t>(got);
        }
        return rest;
    }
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

// Standard input kept whole (InputSpool), for a reader that seeks. No larger than a
// WAV file can hold: the audio decoded from it could not be written otherwise.
class Spool {
public:
    // Reads standard input to its end, after the bytes already taken from it; an
    // interrupt is the end of the input, and what arrived is the recording. Throws
    // SourceError.
    explicit Spool(std::string taken) : input(Read(std::move(taken))) {}

    // Whether a signal ended the input before its own end: the header's length then
    // promises more than arrived.
    bool EndedBySignal() const { return input.EndedBySignal(); }

    // The spool opened for libsndfile, which then owns the temporary file.
    SNDFILE* Open(SF_INFO* info) {
        if (input.InMemory()) {
            io = MemoryFileIO();
            file = MemoryFile{&input.Memory(), 0, static_cast<sf_count_t>(input.Memory().size())};
            return sf_open_virtual(&io, SFM_READ, info, &file);
        }
        SNDFILE* opened = sf_open_fd(input.File(), SFM_READ, info, SF_TRUE);
        if (opened != nullptr) input.ReleaseFile();
        return opened;
    }

private:
    static InputSpool Read(std::string taken) {
        try {
            return InputSpool(std::move(taken), kMaxSpoolBytes);
        } catch (const SpoolError& failure) {
            if (failure.step == SpoolError::Step::Read) {
                throw SourceError(
                    TrFormat("cannot read standard input: {1}", {std::strerror(failure.error)}));
            }
            if (failure.step == SpoolError::Step::TooLarge) {
                throw SourceError(
                    TrFormat("standard input holds more than {1} bytes, more than a WAV "
                             "file's audio could be decoded from",
                             {std::to_string(kMaxSpoolBytes)}));
            }
            throw SourceError(
                TrFormat("cannot spool standard input to {1} (its format is decoded from a "
                         "file, not a pipe): {2}",
                         {failure.folder, std::strerror(failure.error)}));
        }
    }

    // A WAV file's audio, with room for formats that store it in more bytes (VOC's
    // blocks, HTK's headers); lossless compression stores it in fewer.
    static constexpr std::uint64_t kMaxSpoolBytes = std::uint64_t{5} << 30;

    InputSpool input;
    SF_VIRTUAL_IO io{};
    MemoryFile file;
};

class DecodedSource final : public AudioSource {
public:
    // Opens path, or with feeder the pipe it fills, or with spool the whole of
    // standard input kept there, or with neither standard input as a file.
    DecodedSource(const std::string& path, std::unique_ptr<StandardInputFeeder> inputFeeder,
                  std::unique_ptr<Spool> inputSpool = nullptr)
        : feeder(std::move(inputFeeder)), spool(std::move(inputSpool)) {
        name = path == "-" ? std::string(Tr("standard input")) : path;
        SF_INFO info{};
        if (!spool && !feeder) WatchSize(path);
        {
            const std::lock_guard hold(SndfileOpenLock());
            if (spool) {
                file = spool->Open(&info);
            } else if (feeder) {
                file = sf_open_fd(feeder->ReadEnd(), SFM_READ, &info, SF_TRUE);
            } else if (path == "-") {
                file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
            } else {
                file = sf_open(path.c_str(), SFM_READ, &info);
            }
            if (file == nullptr) openError = SndfileText(sf_strerror(nullptr));
        }
        if (file == nullptr) {
            Close();
            throw SourceError(OpenFailureText(path));
        }
        if (info.channels < 1) {
            Close();
            throw SourceError(TrFormat("{1} has no channels", {name}));
        }
        if (info.samplerate < 1) {
            Close();
            throw SourceError(TrFormat("{1} has no valid sample rate", {name}));
        }
        format.rate = static_cast<std::uint32_t>(info.samplerate);
        format.channels = static_cast<std::uint32_t>(info.channels);
        ReadSpeakers();
        sndfileFormat = info.format;
        const auto integerSize = IntegerSampleSize(info.format & SF_FORMAT_SUBMASK);
        format.bits = integerSize.value_or(kFloatSampleSize);
        readAsDouble = !integerSize;
        if (info.frames > 0 && info.frames != SF_COUNT_MAX && !(spool && spool->EndedBySignal())) {
            promisedFrames = info.frames;
            if (!feeder) total = static_cast<std::uint64_t>(info.frames) * format.FrameBytes();
        }
        if (sizeAtStart) {
            try {
                promisedFrames =
                    std::max(promisedFrames, PromisedFrames(sizeWatch, headerAt, name));
            } catch (const SourceError&) {
                Close();
                throw;
            }
        }
        // A length the header leaves open (a stream's placeholder size) is no promise.
        // The size is judged as the file stores it: a float or mu-law sample is read
        // into more or fewer bytes than it takes there.
        const std::uint64_t storedFrameBytes =
            std::uint64_t{
                StoredSampleBytes(info.format & SF_FORMAT_SUBMASK).value_or(format.bits / 8)} *
            format.channels;
        if (IsPlaceholderDataSize(static_cast<std::uint64_t>(promisedFrames) * storedFrameBytes,
                                  storedFrameBytes)) {
            promisedFrames = 0;
        }
        // libsndfile will read no further than the frames the file holds now, so a
        // header that promises more is a cut found before anything is read: a dry run
        // then fails as its run would.
        if (sizeAtStart && info.frames != SF_COUNT_MAX && promisedFrames > info.frames) {
            framesRead = static_cast<std::uint64_t>(info.frames);
            const std::string cut = CutShortText();
            Close();
            throw SourceError(cut);
        }
    }

    ~DecodedSource() override { Close(); }

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override {
        const std::size_t frames = capacity / format.FrameBytes();
        if (frames == 0 || endedBySignal) return 0;
        // What libsndfile reads itself (a named pipe) ends at the signal; a spool and
        // the feeder's pipe hold only what arrived before it.
        if (InterruptSignal() != 0 && !spool && !feeder) return 0;
        const std::size_t wanted = frames * format.channels;
        sf_count_t got = 0;
        if (readAsDouble) {
            if (doubles.size() < wanted) doubles.resize(wanted);
            got = sf_readf_double(file, doubles.data(), static_cast<sf_count_t>(frames));
        } else {
            if (integers.size() < wanted) integers.resize(wanted);
            got = sf_readf_int(file, integers.data(), static_cast<sf_count_t>(frames));
        }
        const bool failed =
            got < 0 || (got < static_cast<sf_count_t>(frames) && sf_error(file) != SF_ERR_NO_ERROR);
        // A stream ended by a signal may end inside a frame (a spooled FLAC cut
        // mid-frame): what decoded cleanly until then is the recording.
        if (failed && (spool || feeder) && SettledInterruptSignal() != 0) {
            got = std::max<sf_count_t>(got, 0);
            endedBySignal = true;
        } else if (failed) {
            // What decoded before the error counts in the message.
            framesRead += static_cast<std::uint64_t>(std::max<sf_count_t>(got, 0));
            const std::string cut = CutShortText();
            throw SourceError(cut.empty() ? TrFormat("cannot decode {1}: {2}",
                                                     {name, SndfileText(sf_strerror(file))})
                                          : cut);
        }
        framesRead += static_cast<std::uint64_t>(got);
        // The pipe's end may have come from the signal's own Ctrl-C.
        if (got < static_cast<sf_count_t>(frames) && !ended && SettledInterruptSignal() == 0) {
            ended = true;
            if (const std::string cut = CutShortText(); !cut.empty()) throw SourceError(cut);
            if (feeder) CheckNothingFollows();
        }
        const std::size_t samples = static_cast<std::size_t>(got) * format.channels;
        if (readAsDouble) {
            return PackSamples<3>(doubles.data(), samples, data, [this](double sample) {
                return QuantiseToLeftJustified24(sample, &clippedSamples, &notANumberSamples);
            });
        }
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
    // Named when asked, in the asking thread's language: --json names it in English.
    std::string Encoding() const override { return EncodingName(sndfileFormat); }
    std::optional<std::uint32_t> QuantisedFromBits() const override {
        if (!readAsDouble) return std::nullopt;
        return FloatBits(sndfileFormat & SF_FORMAT_SUBMASK);
    }
    std::vector<std::string> Warnings() const override {
        std::vector<std::string> warnings = AudioSource::Warnings();
        if (clippedSamples != 0) {
            warnings.push_back(TrPlural("{1} sample of {2} lay beyond full scale and was clipped",
                                        "{1} samples of {2} lay beyond full scale and were clipped",
                                        clippedSamples, {std::to_string(clippedSamples), name}));
        }
        if (notANumberSamples != 0) {
            warnings.push_back(
                TrPlural("{1} sample of {2} was not a number (NaN) and was written as silence",
                         "{1} samples of {2} were not numbers (NaN) and were written as silence",
                         notANumberSamples, {std::to_string(notANumberSamples), name}));
        }
        return warnings;
    }

private:
    // The speakers the header names (a WAVE channel mask, a CAF channel layout), unless
    // it names none.
    void ReadSpeakers() {
        std::vector<int> named(format.channels);
        const bool found = sf_command(file, SFC_GET_CHANNEL_MAP_INFO, named.data(),
                                      static_cast<int>(named.size() * sizeof(int))) == SF_TRUE;
        const bool namesAny = std::any_of(named.begin(), named.end(), [](int speaker) {
            return speaker != SF_CHANNEL_MAP_INVALID;
        });
        if (found && namesAny) speakers = std::move(named);
    }

    // A regular file's size from here on can show that it was cut under the decoder,
    // which for most formats reads a shortened file as a shorter recording. Standard
    // input redirected from a file is watched as that file, from where the header
    // starts.
    void WatchSize(const std::string& path) {
        sizeWatch = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                : open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (sizeWatch >= 0 && fstat(sizeWatch, &status) == 0 && S_ISREG(status.st_mode)) {
            sizeAtStart = static_cast<std::uint64_t>(status.st_size);
            if (path == "-") headerAt = std::max<off_t>(0, lseek(STDIN_FILENO, 0, SEEK_CUR));
        }
    }

    std::string OpenFailureText(const std::string& path) const {
        // libsndfile says "Format not recognised." for a folder or a file it cannot
        // open; the OS's text names those.
        struct stat status {};
        if (path != "-" && !feeder) {
            if (stat(path.c_str(), &status) != 0)
                return TrFormat("cannot open {1}: {2}", {path, std::strerror(errno)});
            if (S_ISDIR(status.st_mode))
                return TrFormat("cannot read {1}: {2}", {path, std::strerror(EISDIR)});
            if (const int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC); probe < 0) {
                return TrFormat("cannot open {1}: {2}", {path, std::strerror(errno)});
            } else {
                close(probe);
            }
        }
        return TrFormat("cannot decode {1}: {2}", {name, openError});
    }

    // Why the audio ended before the input did, or "": fewer frames than the header
    // promises, or a file now shorter than when the job started.
    std::string CutShortText() const {
        if (promisedFrames > 0 && framesRead < static_cast<std::uint64_t>(promisedFrames)) {
            return TrFormat(
                "cannot decode {1}: it was cut short: its header promises {2} frames, "
                "but only {3} could be read",
                {name, std::to_string(promisedFrames), std::to_string(framesRead)});
        }
        struct stat status {};
        if (sizeAtStart && fstat(sizeWatch, &status) == 0 &&
            static_cast<std::uint64_t>(status.st_size) < *sizeAtStart) {
            return TrFormat(
                "cannot decode {1}: it was cut short while it was read (it held {2} "
                "bytes when the job started, {3} now)",
                {name, std::to_string(*sizeAtStart), std::to_string(status.st_size)});
        }
        return {};
    }

    // A pipe's header may give a size written before the length was known (2 GiB from
    // sox): libsndfile ends the audio there, and what follows would be lost without a
    // word. After the audio a stream holds a few small chunks at most.
    void CheckNothingFollows() {
        constexpr std::uint64_t kTrailingBytes = std::uint64_t{1} << 20;
        if (feeder->CountRest(kTrailingBytes + 1) <= kTrailingBytes) return;
        throw SourceError(
            TrFormat("cannot decode standard input: its header describes {1} frames, "
                     "and more than {2} bytes follow them (a size written before "
                     "the length was known); decode it from a file",
                     {std::to_string(framesRead), std::to_string(kTrailingBytes)}));
    }

    void Close() {
        if (file != nullptr) sf_close(file);
        file = nullptr;
        if (feeder) feeder->Stop();
        if (sizeWatch >= 0) close(sizeWatch);
        sizeWatch = -1;
    }

    std::unique_ptr<StandardInputFeeder> feeder;
    std::unique_ptr<Spool> spool;
    SNDFILE* file = nullptr;
    bool readAsDouble = false;
    int sndfileFormat = 0;
    std::vector<int> integers;
    std::vector<double> doubles;
    std::uint64_t clippedSamples = 0;     // floating-point samples past full scale
    std::uint64_t notANumberSamples = 0;  // floating-point samples that were NaN
    std::optional<std::uint64_t> total;
    sf_count_t promisedFrames = 0;
    std::uint64_t framesRead = 0;
    int sizeWatch = -1;
    std::optional<std::uint64_t> sizeAtStart;
    std::string openError;       // libsndfile's, when the open failed
    off_t headerAt = 0;          // where the watched file's header starts
    bool ended = false;          // the end of the audio was checked
    bool endedBySignal = false;  // a stream's decoding ended by the signal's cut
};

class ToneSource final : public AudioSource {
public:
    ToneSource(const PcmFormat& toneFormat, double seconds, double toneFrequency)
        : frequency(toneFrequency) {
        format = toneFormat;
        name = Tr("built-in test tone");
        totalFrames = static_cast<std::uint64_t>(std::llround(seconds * format.rate));
    }

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override {
        const std::uint64_t frames =
            std::min<std::uint64_t>(capacity / format.FrameBytes(), totalFrames - nextFrame);
        const std::uint32_t bytes = format.bits / 8;
        std::uint8_t* out = data;
        for (std::uint64_t frame = 0; frame < frames; ++frame, ++nextFrame) {
            const double phase =
                2.0 * std::numbers::pi * frequency * static_cast<double>(nextFrame) / format.rate;
            // Half of full scale, as a left-justified 32-bit value.
            const auto value =
                static_cast<std::int32_t>(std::lround(0.5 * std::sin(phase) * 2147483647.0));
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
    std::string taken =
        regular ? ReadPrefix(STDIN_FILENO, kProbeBytes, lseek(STDIN_FILENO, 0, SEEK_CUR))
                : ReadPrefix(STDIN_FILENO, kProbeBytes, std::nullopt);
    const int headerFormat = HeaderFormat(taken);
    *header = headerFormat == 0 ? std::string() : FormatName(headerFormat);
    // Bytes that a signal cut before they showed a header may be the start of one:
    // nothing says they are samples, unless --raw does. A signal that the kernel holds
    // but has not recorded yet counts: it came before the end of the pipe it caused.
    if (headerFormat == 0 && !headerless && !regular && taken.size() < kProbeBytes &&
        SettledInterruptSignal() != 0) {
        throw SourceError(Tr("standard input ended by a signal before its format was known"));
    }
    if (header->empty()) {
        return std::make_unique<RawSource>("-", format, regular ? std::string() : std::move(taken));
    }
    if (headerless) return nullptr;
    if (regular) return std::make_unique<DecodedSource>("-", nullptr);
    if (ReaderSeeks(headerFormat)) {
        return std::make_unique<DecodedSource>("-", nullptr,
                                               std::make_unique<Spool>(std::move(taken)));
    }
    return std::make_unique<DecodedSource>("-",
                                           std::make_unique<StandardInputFeeder>(std::move(taken)));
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
