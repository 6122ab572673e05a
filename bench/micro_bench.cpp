// Micro-benchmarks of the sample path: EncodeSamples, WriteBufferToStream, the
// progress line and the time text, each beside a plain write(2) (or a plain clock
// reading) of the same bytes from the same buffer in the same binary. bench/run.sh
// turns the JSON output into bench/results/micro.md with the ratios to the baselines.
//
// Besides bytes per second every benchmark reports allocs/call and locks/call: the
// heap allocations and mutex acquisitions that one call makes, counted by the
// replaced allocation and lock functions of call_counters.cpp, so that a regression in either shows as a
// number rather than as noise in the timings.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "LocalizationKeys.h"
#include "PluginHost.h"
#include "call_counters.h"
#include "codec/EncodeLog.h"
#include "core/EncodeConsole.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "corvel/IVEncodeLog.h"
#include "corvel/IVInputProperties.h"
#include "orxfoundation/FilePort.h"
#include "orxfoundation/TimeUtils.h"
#include "orxfoundation/WriteStream.h"

namespace {

using namespace Corvel;

// Files are reopened (truncated) after this many bytes, so that they stay in the page
// cache and do not grow without bound; the reopening is not timed.
constexpr std::uint64_t kRotateBytes = std::uint64_t{64} << 20;
constexpr std::uint32_t kStreamBufferSize = 4096;  // what the codec gives its stream

// A private directory for the benchmarks' files: under $PCMAUDIO_BENCH_DIR (run.sh
// points it at bench/work, the filesystem that the comparisons write to), else under
// the working directory. Removed at exit.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const char* base = std::getenv("PCMAUDIO_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : ".") + "/micro.XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
        path = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string File(const char* name) const { return path + "/" + name; }

private:
    std::string path;
};

ScratchDirectory& Scratch() {
    static ScratchDirectory directory;
    return directory;
}

// Page-aligned, like the buffers a host reads its input into.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t size)
        : bytes(static_cast<std::uint8_t*>(std::aligned_alloc(4096, RoundUp(size)))), length(size) {
        if (!bytes) throw std::bad_alloc();
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    ~AlignedBuffer() { std::free(bytes); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    const std::uint8_t* Data() const { return bytes; }
    std::size_t Size() const { return length; }

private:
    static std::size_t RoundUp(std::size_t size) { return (size + 4095) / 4096 * 4096; }
    std::uint8_t* bytes;
    std::size_t length;
};

// Counts what the timed loop allocates and locks, excluding the untimed rotations.
class CallCounters {
public:
    void Start() {
        allocations = Bench::AllocationCount();
        locks = Bench::LockCount();
    }
    void Pause() {
        pausedAllocations += Bench::AllocationCount() - allocations;
        pausedLocks += Bench::LockCount() - locks;
    }
    void Report(benchmark::State& state) const {
        const double calls = static_cast<double>(state.iterations());
        if (calls == 0) return;
        state.counters["allocs/call"] = static_cast<double>(pausedAllocations) / calls;
        state.counters["locks/call"] = static_cast<double>(pausedLocks) / calls;
    }

private:
    std::uint64_t allocations = 0, locks = 0;
    std::uint64_t pausedAllocations = 0, pausedLocks = 0;
};

// An encode log that drops every line: what the log costs on the codec's side alone.
class DiscardLog final : public VObject<DiscardLog, IVEncodeLog> {
public:
    static constexpr InterfaceEntry<DiscardLog> kInterfaceTable[] = {
        Expose<DiscardLog, IVEncodeLog>(),
        Expose<DiscardLog, IVUnknown>(),
    };
    DiscardLog() { TakeFirstReference(); }
    VResult LogText(const UTF16Char* text, std::uint32_t, const UTF16Char*) override {
        benchmark::DoNotOptimize(text);
        return kVResultOK;
    }
    VResult Reserved5() override { return kVResultNotSupported; }
    VResult Reserved6() override { return kVResultNotSupported; }
    VResult SetIndent(std::uint32_t) override { return kVResultOK; }
    VResult GetIndent(std::uint32_t* level) override {
        if (level) *level = 0;
        return kVResultOK;
    }
};

enum SinkKind : std::int64_t { kNoSink = 0, kDiscardSink = 1, kRecordingOffSink = 2 };

const char* SinkName(std::int64_t kind) {
    switch (kind) {
    case kNoSink: return "no log";
    case kDiscardSink: return "discarding log";
    default: return "EncodeLogSink, recording off";
    }
}

// A codec of a reference host with a session open on a scratch file: 48 kHz, 16-bit
// stereo, as the comparisons use.
class CodecSession {
public:
    CodecSession(std::int64_t sinkKind, const std::string& path) {
        codec = host.CreateCodec();
        if (!codec) throw std::runtime_error("CreateCodec failed");
        VPtr<IVInputProperties> input;
        codec->GetInputProperties(0, 0, input.Put());
        input->SetSamplesPerSecond(48000);
        input->SetChannelType(kChannelTypeStereo);
        input->SetBitsPerSample(16);
        if (sinkKind == kDiscardSink) {
            sink = VPtr<IVEncodeLog>::Adopt(new DiscardLog());
        } else if (sinkKind == kRecordingOffSink) {
            host.host.logSink->SetRecording(false);
            sink = VPtr<IVEncodeLog>::Share(host.host.logSink.Get());
        }
        if (sink) codec->SetLogSink(sink.Get());
        const UTF16String widePath = Testing::U16(path.c_str());
        codec->SetOutputPath(widePath.c_str());
        Start();
    }
    ~CodecSession() { codec->EndEncoding(); }

    VResult Encode(const void* data, std::uint32_t size) {
        const void* buffers[1] = {data};
        return codec->EncodeSamples(0, 0, buffers, &size);
    }
    // Ends the session and opens a new one, which truncates the file.
    void Rotate() {
        codec->EndEncoding();
        Start();
    }

private:
    void Start() {
        if (codec->StartEncoding() != kVResultOK) throw std::runtime_error("StartEncoding failed");
    }

    Testing::PluginHost host;
    VPtr<IVCodecInfo2> codec;
    VPtr<IVEncodeLog> sink;
};

int OpenTruncated(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) throw std::runtime_error("open " + path);
    return descriptor;
}

// ---- Baseline: write(2) of the buffer ------------------------------------------------

void BM_Write2(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const AlignedBuffer buffer(size);
    const std::string path = Scratch().File("write2.raw");
    int descriptor = OpenTruncated(path);
    std::uint64_t sinceRotation = 0;
    CallCounters counters;
    counters.Start();
    for (auto _ : state) {
        if (::write(descriptor, buffer.Data(), size) != static_cast<ssize_t>(size)) {
            state.SkipWithError("write(2) failed");
            break;
        }
        sinceRotation += size;
        if (sinceRotation >= kRotateBytes) {
            state.PauseTiming();
            counters.Pause();
            ::close(descriptor);
            descriptor = OpenTruncated(path);
            sinceRotation = 0;
            counters.Start();
            state.ResumeTiming();
        }
    }
    counters.Pause();
    ::close(descriptor);
    ::unlink(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    counters.Report(state);
}

// ---- EncodeSamples -----------------------------------------------------------------

void BM_EncodeSamples(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const AlignedBuffer buffer(size);
    const std::string path = Scratch().File("encode.wav");
    CodecSession session(state.range(1), path);
    std::uint64_t sinceRotation = 0;
    CallCounters counters;
    counters.Start();
    for (auto _ : state) {
        if (session.Encode(buffer.Data(), static_cast<std::uint32_t>(size)) != kVResultOK) {
            state.SkipWithError("EncodeSamples failed");
            break;
        }
        sinceRotation += size;
        if (sinceRotation >= kRotateBytes) {
            state.PauseTiming();
            counters.Pause();
            session.Rotate();
            sinceRotation = 0;
            counters.Start();
            state.ResumeTiming();
        }
    }
    counters.Pause();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetLabel(SinkName(state.range(1)));
    counters.Report(state);
}

// ---- EncodeSamples and its progress line, as pcmhost makes them ---------------------
// 4 KiB per call, the size a host's MPEG writer hands over, into a stream onto
// /dev/null, so that the time is the codec's, the line's and the sink's alone: the
// reference log sink (recording off) without a printer (range 0), or with pcmhost's
// console printing every line into a --log file on /dev/null (range 1).

constexpr std::size_t kHostFrameBuffer = 4096;

void BM_EncodeWithLogLine(benchmark::State& state) {
    const bool printed = state.range(0) != 0;
    Testing::PluginHost host;
    VPtr<IVCodecInfo2> codec = host.CreateCodec();
    VPtr<IVInputProperties> input;
    codec->GetInputProperties(0, 0, input.Put());
    input->SetSamplesPerSecond(48000);
    input->SetChannelType(kChannelTypeStereo);
    input->SetBitsPerSample(16);
    auto& sink = host.host.logSink;
    sink->SetRecording(false);
    std::FILE* logFile = std::fopen("/dev/null", "w");
    if (!logFile) throw std::runtime_error("fopen /dev/null");
    PcmHost::EncodeConsole console(PcmHost::EncodeConsole::Settings{true, false, false, logFile});
    if (printed) {
        sink->SetPrinter(
            [&console](const Runtime::EncodeLogSink::Line& line) { console.OnLogLine(line); });
    }
    codec->SetLogSink(sink.Get());
    VPtr<IVMPEGAdvancedAudioCodec> facade;
    codec->QueryInterface(IVMPEGAdvancedAudioCodec::iid, facade.PutVoid());
    if (!facade || facade->SetOutputPathOverride(Testing::U16("/dev/null").c_str()) != kVResultOK ||
        codec->StartEncoding() != kVResultOK) {
        throw std::runtime_error("no session onto /dev/null");
    }
    const AlignedBuffer buffer(kHostFrameBuffer);
    const void* buffers[1] = {buffer.Data()};
    const auto size = static_cast<std::uint32_t>(kHostFrameBuffer);
    // The header's 32-bit sizes end a session after 4 GiB; a new one starts before.
    std::uint64_t inSession = 0;
    CallCounters counters;
    counters.Start();
    for (auto _ : state) {
        if (codec->EncodeSamples(0, 0, buffers, &size) != kVResultOK) {
            state.SkipWithError("EncodeSamples failed");
            break;
        }
        inSession += size;
        if (inSession >= (std::uint64_t{3} << 30)) {
            state.PauseTiming();
            counters.Pause();
            codec->EndEncoding();
            codec->StartEncoding();
            inSession = 0;
            counters.Start();
            state.ResumeTiming();
        }
    }
    counters.Pause();
    codec->EndEncoding();
    sink->SetPrinter(nullptr);
    std::fclose(logFile);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHostFrameBuffer));
    state.SetLabel(printed ? "EncodeLogSink, pcmhost --log printer"
                           : "EncodeLogSink, recording off");
    counters.Report(state);
}

// ---- WriteBufferToStream -----------------------------------------------------------

std::unique_ptr<CWriteStream> OpenStream(const std::string& path) {
    auto port = std::make_unique<CFilePort>(kFilePortAccessWrite, 0);
    const UTF16String widePath = Testing::U16(path.c_str());
    if (port->Open(widePath.c_str()) != kVResultOK) throw std::runtime_error("open " + path);
    return std::make_unique<CWriteStream>(port.release(), kCorvByteOrderLittleEndian,
                                          kStreamBufferSize, 0, true);
}

void BM_WriteBufferToStream(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const AlignedBuffer buffer(size);
    const std::string path = Scratch().File("stream.raw");
    auto stream = OpenStream(path);
    std::uint64_t sinceRotation = 0;
    CallCounters counters;
    counters.Start();
    for (auto _ : state) {
        if (WriteBufferToStream(buffer.Data(), 2, static_cast<std::uint32_t>(size / 2),
                                stream.get()) != kVResultOK) {
            state.SkipWithError("WriteBufferToStream failed");
            break;
        }
        sinceRotation += size;
        if (sinceRotation >= kRotateBytes) {
            state.PauseTiming();
            counters.Pause();
            stream.reset();
            stream = OpenStream(path);
            sinceRotation = 0;
            counters.Start();
            state.ResumeTiming();
        }
    }
    counters.Pause();
    stream.reset();
    ::unlink(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    counters.Report(state);
}

// ---- One progress line ---------------------------------------------------------------
// Exactly what EncodeSamples logs per buffer: the time text and the bytes-written line.
// run.sh compares it with the write(2) of one 4 KiB buffer, the smallest buffer that
// pcmhost is run with, where the line weighs most.

void BM_ProgressLine(benchmark::State& state) {
    Testing::PluginHost host;
    VPtr<IVEncodeLog> sink;
    if (state.range(0) == kDiscardSink) {
        sink = VPtr<IVEncodeLog>::Adopt(new DiscardLog());
    } else {
        host.host.logSink->SetRecording(false);
        sink = VPtr<IVEncodeLog>::Share(host.host.logSink.Get());
    }
    IVStringService* strings = host.host.stringService;
    std::uint32_t total = 0;
    CallCounters counters;
    counters.Start();
    for (auto _ : state) {
        total += 4096;
        const UTF16String now = TimeUtils::GetSystemTimeAsString();
        LogMessage(sink.Get(), strings, Keys::kLogBytesWritten, kLogSeverityProgress, "wu",
                   now.c_str(), total);
    }
    counters.Pause();
    state.SetLabel(SinkName(state.range(0)));
    counters.Report(state);
}

// ---- The time text -------------------------------------------------------------------

void BM_TimeText(benchmark::State& state) {
    CallCounters counters;
    counters.Start();
    for (auto _ : state) {
        UTF16String now = TimeUtils::GetSystemTimeAsString();
        benchmark::DoNotOptimize(now.data());
    }
    counters.Pause();
    counters.Report(state);
}

// What a time text costs when made by hand in the same form, a UTF-16 string object:
// localtime_r and strftime on every call (range 0), or once per second with the clock
// read and the text copied otherwise (range 1).
void BM_TimeTextBaseline(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    std::time_t cachedSecond = std::numeric_limits<std::time_t>::min();
    UTF16Char wide[32] = {};
    std::size_t length = 0;
    tzset();
    CallCounters counters;
    counters.Start();
    for (auto _ : state) {
        const std::time_t now = std::time(nullptr);
        if (!cached || now != cachedSecond) {
            std::tm parts{};
            char text[32];
            localtime_r(&now, &parts);
            length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
            for (std::size_t i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
            cachedSecond = now;
        }
        UTF16String copy(wide, length);
        benchmark::DoNotOptimize(copy.data());
    }
    counters.Pause();
    state.SetLabel(cached ? "cached per second" : "every call");
    counters.Report(state);
}

constexpr std::int64_t kSizes[] = {1 << 10, 4 << 10, 64 << 10, 1 << 20};

void SizeArguments(benchmark::internal::Benchmark* benchmark) {
    for (std::int64_t size : kSizes) benchmark->Arg(size);
}

void EncodeArguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"bytes", "log"});
    for (std::int64_t size : kSizes) {
        for (std::int64_t sink : {kNoSink, kDiscardSink, kRecordingOffSink}) {
            benchmark->Args({size, sink});
        }
    }
}

// Besides the median, the best of the repetitions: on a shared machine other work only
// ever adds time, so the fastest repetition is the closest to the code's own cost.
double Best(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void WithBest(benchmark::internal::Benchmark* benchmark) {
    benchmark->ComputeStatistics("best", Best);
}

BENCHMARK(BM_Write2)->Apply(SizeArguments)->ArgName("bytes")->Apply(WithBest);
BENCHMARK(BM_EncodeSamples)->Apply(EncodeArguments)->Apply(WithBest);
BENCHMARK(BM_EncodeWithLogLine)->ArgName("printer")->Arg(0)->Arg(1)->Apply(WithBest);
BENCHMARK(BM_WriteBufferToStream)->Apply(SizeArguments)->ArgName("bytes")->Apply(WithBest);
BENCHMARK(BM_ProgressLine)
    ->ArgName("log")
    ->Arg(kDiscardSink)
    ->Arg(kRecordingOffSink)
    ->Apply(WithBest);
BENCHMARK(BM_TimeText)->Apply(WithBest);
BENCHMARK(BM_TimeTextBaseline)->ArgName("cached")->Arg(0)->Arg(1)->Apply(WithBest);

}  // namespace

BENCHMARK_MAIN();
