// Helpers shared by the reliability tests: scaled iteration counts, a watchdog that
// turns a deadlock into a failure, a scratch folder, deterministic audio, a whole
// encoding session, WAV verification through libsndfile, process resource figures,
// and small host objects that count what the plug-in does to them.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PluginHost.h"
#include "ReferenceCount.h"
#include "TestFiles.h"
#include "corvel/IVCodecInfo.h"
#include "corvel/IVEncodeLog.h"
#include "corvel/IVHostContext.h"
#include "corvel/IVInputProperties.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "corvel/ObjectModel.h"

// Sanitizers keep memory of their own (quarantine, shadow, allocator caches), so the
// resident set says nothing about leaks there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PCMAUDIO_RELIABILITY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PCMAUDIO_RELIABILITY_SANITIZED 1
#endif
#endif

#ifndef PCMAUDIO_RELIABILITY_DIVISOR
#define PCMAUDIO_RELIABILITY_DIVISOR 1
#endif
#ifndef PCMAUDIO_RELIABILITY_WATCHDOG_SECONDS
#define PCMAUDIO_RELIABILITY_WATCHDOG_SECONDS 120
#endif

namespace Corvel::Reliability {

using Testing::ReadFileBytes;
using Testing::ScratchDirectory;

// --- Iteration counts ------------------------------------------------------------------

// How much smaller than the full figures this run is: the build's default (sanitizer
// builds are slower) unless PCMAUDIO_RELIABILITY_DIVISOR in the environment says
// otherwise. 1 runs the full figures.
inline std::uint64_t Divisor() {
    static const std::uint64_t divisor = [] {
        if (const char* text = std::getenv("PCMAUDIO_RELIABILITY_DIVISOR")) {
            const unsigned long long value = std::strtoull(text, nullptr, 10);
            if (value > 0) return static_cast<std::uint64_t>(value);
        }
        return static_cast<std::uint64_t>(PCMAUDIO_RELIABILITY_DIVISOR);
    }();
    return divisor;
}

// A full figure divided for this run, never below minimum.
inline std::uint64_t Scaled(std::uint64_t full, std::uint64_t minimum = 1) {
    const std::uint64_t scaled = full / Divisor();
    return scaled < minimum ? minimum : scaled;
}

// One line that the README quotes; the prefix makes it easy to collect from a log.
inline void Figure(const char* family, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
inline void Figure(const char* family, const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::printf("[reliability] %s: %s (divisor %llu)\n", family, text,
                static_cast<unsigned long long>(Divisor()));
    std::fflush(stdout);
    ::testing::Test::RecordProperty("figure", text);
}

// A result code as it is written in messages, 0x and eight hexadecimal digits.
inline std::string Hex(VResult code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// --- Watchdog ----------------------------------------------------------------------------

// Aborts the process with a message when the scope lives longer than the limit, so
// that a deadlock fails the test instead of hanging the suite. The limit is generous
// on purpose: it is a hang detector, not a time assertion.
class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds limit = DefaultLimit())
        : what(std::move(what)), limit(limit) {
        guard = std::thread([this] { Watch(); });
    }
    ~Watchdog() {
        {
            std::lock_guard hold(lock);
            finished = true;
        }
        wake.notify_all();
        guard.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    static std::chrono::seconds DefaultLimit() {
        if (const char* text = std::getenv("PCMAUDIO_RELIABILITY_WATCHDOG_SECONDS")) {
            const long value = std::strtol(text, nullptr, 10);
            if (value > 0) return std::chrono::seconds(value);
        }
        return std::chrono::seconds(PCMAUDIO_RELIABILITY_WATCHDOG_SECONDS);
    }

private:
    void Watch() {
        std::unique_lock hold(lock);
        if (wake.wait_for(hold, limit, [this] { return finished; })) return;
        std::fprintf(stderr, "\nwatchdog: \"%s\" still running after %lld s: deadlock or hang\n",
                     what.c_str(), static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }

    std::string what;
    std::chrono::seconds limit;
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    std::thread guard;
};

// Runs body on a thread of its own and waits for it under a watchdog: a lock that an
// earlier call left held (by this thread, where the recursive lock would not show it)
// then blocks that thread, and the watchdog fails the test.
template <class Body>
void OnAnotherThread(const char* what, Body body) {
    Watchdog watchdog(what);
    std::thread other(body);
    other.join();
}

// --- Scratch folder ----------------------------------------------------------------------

inline UTF16String Wide(const std::filesystem::path& path) {
    return Runtime::ToUTF16(path.string());
}

// --- Audio and sessions ------------------------------------------------------------------

struct AudioFormat {
    std::uint32_t channels;
    std::uint32_t rate;
    std::uint32_t bits;

    std::uint32_t FrameBytes() const { return channels * (bits / 8); }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

inline std::string Describe(const AudioFormat& format) {
    return std::to_string(format.channels) + " ch, " + std::to_string(format.rate) + " Hz, " +
           std::to_string(format.bits) + " bit";
}

using Bytes = std::vector<std::uint8_t>;

// Whole frames of deterministic noise.
inline std::vector<Bytes> MakeBuffers(std::uint64_t seed, const AudioFormat& format,
                                      std::uint32_t bufferCount, std::uint32_t framesPerBuffer) {
    std::mt19937_64 random(seed);
    std::vector<Bytes> buffers(bufferCount);
    for (Bytes& buffer : buffers) {
        buffer.resize(std::size_t{framesPerBuffer} * format.FrameBytes());
        for (std::uint8_t& byte : buffer) byte = static_cast<std::uint8_t>(random());
    }
    return buffers;
}

inline Bytes Concatenate(const std::vector<Bytes>& buffers) {
    Bytes all;
    for (const Bytes& buffer : buffers) all.insert(all.end(), buffer.begin(), buffer.end());
    return all;
}

// Declares the incoming audio on the codec's input description as a host does.
inline VResult DeclareInput(IVCodecInfo2& codec, const AudioFormat& format) {
    VPtr<IVInputProperties> input;
    VResult result = codec.GetInputProperties(0, 0, input.Put());
    if (result != kVResultOK) return result;
    if (!input) return kVResultNullPointer;
    result = input->SetChannelType(format.channels == 1 ? kChannelTypeMono : kChannelTypeStereo);
    if (result == kVResultOK)
        result = input->SetBitsPerSample(static_cast<std::int32_t>(format.bits));
    if (result == kVResultOK) {
        result = input->SetSamplesPerSecond(static_cast<std::int32_t>(format.rate));
    }
    return result;
}

inline VResult Encode(IVCodecInfo2& codec, const Bytes& buffer) {
    const void* buffers[] = {buffer.data()};
    const auto count = static_cast<std::uint32_t>(buffer.size());
    return codec.EncodeSamples(0, 0, buffers, &count);
}

struct SessionResult {
    VResult start = kVResultOK;
    VResult firstEncodeFailure = kVResultOK;  // the first nonzero EncodeSamples result
    VResult end = kVResultOK;
    bool ended = false;  // EndEncoding was called (only after a successful start)

    bool Succeeded() const {
        return start == kVResultOK && firstEncodeFailure == kVResultOK && ended &&
               end == kVResultOK;
    }
    bool AnyFailure() const {
        return start != kVResultOK || firstEncodeFailure != kVResultOK ||
               (ended && end != kVResultOK);
    }
};

// Start, every buffer, End: the session a host runs. The output path is the caller's.
inline SessionResult RunSession(IVCodecInfo2& codec, const std::vector<Bytes>& buffers) {
    SessionResult session;
    session.start = codec.StartEncoding();
    if (session.start != kVResultOK) return session;
    for (const Bytes& buffer : buffers) {
        const VResult result = Encode(codec, buffer);
        if (result != kVResultOK && session.firstEncodeFailure == kVResultOK) {
            session.firstEncodeFailure = result;
        }
    }
    session.end = codec.EndEncoding();
    session.ended = true;
    return session;
}

// --- WAV verification --------------------------------------------------------------------

// The 44 bytes that describe data of dataSize bytes in the given format, computed
// here independently of the plug-in's header code.
inline Bytes ExpectedHeader(const AudioFormat& format, std::uint32_t dataSize) {
    Bytes header(44, 0);
    std::size_t at = 0;
    const auto put = [&](std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) header[at++] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const auto tag = [&](const char* text) {
        for (int i = 0; i < 4; ++i) header[at++] = static_cast<std::uint8_t>(text[i]);
    };
    tag("RIFF");
    put(dataSize + 36, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(format.channels, 2);
    put(format.rate, 4);
    put(format.channels * format.rate * format.bits / 8, 4);
    put(format.channels * format.bits / 8, 2);
    put(format.bits, 2);
    tag("data");
    put(dataSize, 4);
    return header;
}

inline int SubformatFor(std::uint32_t bits) {
    switch (bits) {
    case 8: return SF_FORMAT_PCM_U8;
    case 16: return SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_PCM_24;
    case 32: return SF_FORMAT_PCM_32;
    default: return 0;
    }
}

// The file is a WAV that libsndfile accepts, with the given format, and its data is
// exactly `data`, byte for byte; its 44-byte header is exactly the expected one.
inline ::testing::AssertionResult IsWaveFile(const std::filesystem::path& path,
                                             const AudioFormat& format, const Bytes& data) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        return ::testing::AssertionFailure()
               << path << ": libsndfile refuses it: " << sf_strerror(nullptr);
    }
    struct Closer {
        SNDFILE* file;
        ~Closer() { sf_close(file); }
    } closer{file};

    const int expectedFormat = SF_FORMAT_WAV | SubformatFor(format.bits);
    const sf_count_t expectedFrames = static_cast<sf_count_t>(data.size() / format.FrameBytes());
    if (info.format != expectedFormat || info.channels != static_cast<int>(format.channels) ||
        info.samplerate != static_cast<int>(format.rate) || info.frames != expectedFrames) {
        return ::testing::AssertionFailure()
               << path << ": libsndfile reads format 0x" << std::hex << info.format << std::dec
               << ", " << info.channels << " ch, " << info.samplerate << " Hz, " << info.frames
               << " frames; expected " << Describe(format) << ", " << expectedFrames << " frames";
    }
    Bytes raw(data.size());
    const sf_count_t read =
        raw.empty() ? 0 : sf_read_raw(file, raw.data(), static_cast<sf_count_t>(raw.size()));
    if (read != static_cast<sf_count_t>(data.size()) || raw != data) {
        return ::testing::AssertionFailure()
               << path << ": libsndfile's raw data (" << read << " bytes) differs from the "
               << data.size() << " bytes handed in";
    }

    const Bytes whole = ReadFileBytes(path);
    const Bytes header = ExpectedHeader(format, static_cast<std::uint32_t>(data.size()));
    if (whole.size() != header.size() + data.size() ||
        !std::equal(header.begin(), header.end(), whole.begin()) ||
        !std::equal(data.begin(), data.end(), whole.begin() + static_cast<long>(header.size()))) {
        return ::testing::AssertionFailure()
               << path << ": " << whole.size() << " bytes on disk differ from the expected "
               << header.size() + data.size() << " (header and data)";
    }
    return ::testing::AssertionSuccess();
}

// --- Process resources -------------------------------------------------------------------

inline std::uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

inline std::size_t OpenDescriptors() {
    std::size_t count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
         it != std::filesystem::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

// --- Counting host objects -----------------------------------------------------------------

// An encode log that keeps no lines, only counts, and never deletes itself: the test
// owns it and reads how many references the plug-in took and dropped.
class CountingLogSink final : public IVEncodeLog {
public:
    VResult QueryInterface(const _VGUID& id, void** out) override {
        if (IsEqualVGUID(id, IVEncodeLog::iid) || IsEqualVGUID(id, iidOf<IVUnknown>())) {
            *out = static_cast<IVEncodeLog*>(this);
            AddRef();
            return kVResultOK;
        }
        *out = nullptr;
        return kVResultNoInterface;
    }
    std::uint32_t AddRef() override {
        ++addRefs;
        return ++references;
    }
    std::uint32_t Release() override {
        ++releases;
        return --references;
    }
    VResult LogText(const UTF16Char*, std::uint32_t, const UTF16Char*) override {
        ++lines;
        return kVResultOK;
    }
    VResult Reserved5() override { return kVResultOK; }
    VResult Reserved6() override { return kVResultOK; }
    VResult SetIndent(std::uint32_t level) override {
        indent = level;
        return kVResultOK;
    }
    VResult GetIndent(std::uint32_t* level) override {
        *level = indent;
        return kVResultOK;
    }

    std::atomic<std::uint32_t> references{1};  // the test's own
    std::atomic<std::uint64_t> addRefs{0};
    std::atomic<std::uint64_t> releases{0};
    std::atomic<std::uint64_t> lines{0};
    std::atomic<std::uint32_t> indent{0};
};

// The change sink of a preview: counts the changes it is told about.
class CountingChangeSink final : public IVPropertyChangeSink {
public:
    VResult Reserved1() override { return kVResultOK; }
    VResult Reserved2() override { return kVResultOK; }
    VResult NotifyChange(CVProperty*, CVProperty*, std::uint32_t) override {
        ++changes;
        return kVResultOK;
    }
    std::atomic<std::uint64_t> changes{0};
};

using Testing::RefCount;

// Every reference the host's own objects hand out, read at one moment, so that a test
// can show that the plug-in gave back exactly what it took.
struct HostReferences {
    std::uint32_t servicesManager;
    std::uint32_t hostContext;
    std::uint32_t errorService;
    std::uint32_t stringService;
    std::uint32_t logSink;
    std::size_t registrations;

    static HostReferences Of(Runtime::ReferenceHost& host) {
        return {RefCount(host.servicesManager.Get()),
                RefCount(host.hostContext.Get()),
                host.errorService ? RefCount(host.errorService.Get()) : 0,
                host.stringService ? host.stringService->ReferenceCount() : 0,
                RefCount(host.logSink.Get()),
                host.hostContext->Registrations().size()};
    }
    friend bool operator==(const HostReferences&, const HostReferences&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const HostReferences& r) {
    return out << "{services manager " << r.servicesManager << ", host context " << r.hostContext
               << ", error service " << r.errorService << ", string service " << r.stringService
               << ", log sink " << r.logSink << ", registrations " << r.registrations << "}";
}

// The facade of a codec, with the caller's reference.
inline VPtr<IVMPEGAdvancedAudioCodec> FacadeOf(IVCodecInfo2& codec) {
    VPtr<IVMPEGAdvancedAudioCodec> facade;
    codec.QueryInterface(IVMPEGAdvancedAudioCodec::iid, facade.PutVoid());
    return facade;
}

}  // namespace Corvel::Reliability
