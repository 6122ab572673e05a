// Aggregate throughput of several codecs encoding at once in one process, one thread
// each, as a host runs several jobs: one reference host (services manager, string
// service) shared by all, one codec, encode log and output file per job. Counts are
// alternated round by round so that drift hits them all alike; the median per count is
// printed as a Markdown table.
//
//   parallel_encode --dir DIR [--codecs 1,2,4,8] [--size-mb 128] [--buffer 65536]
//                   [--rounds 3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "PluginHost.h"
#include "corvel/IVInputProperties.h"

namespace {

using namespace Corvel;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string directory;
    std::vector<unsigned> codecCounts{1, 2, 4, 8};
    std::uint64_t bytesPerCodec = std::uint64_t{128} << 20;
    std::uint32_t bufferSize = 65536;
    unsigned rounds = 3;
};

[[noreturn]] void Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s --dir DIR [--codecs 1,2,4,8] [--size-mb 128] [--buffer 65536] "
                 "[--rounds 3]\n",
                 program);
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) Usage(argv[0]);
        const char* value = argv[++i];
        if (name == "--dir") {
            options.directory = value;
        } else if (name == "--codecs") {
            options.codecCounts.clear();
            for (const char* cursor = value; *cursor;) {
                char* end = nullptr;
                const unsigned long count = std::strtoul(cursor, &end, 10);
                if (end == cursor || count == 0) Usage(argv[0]);
                options.codecCounts.push_back(static_cast<unsigned>(count));
                cursor = *end == ',' ? end + 1 : end;
            }
        } else if (name == "--size-mb") {
            options.bytesPerCodec = std::strtoull(value, nullptr, 10) << 20;
        } else if (name == "--buffer") {
            options.bufferSize = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (name == "--rounds") {
            options.rounds = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else {
            Usage(argv[0]);
        }
    }
    if (options.directory.empty() || options.codecCounts.empty() || options.bufferSize < 4 ||
        options.bufferSize % 4 != 0 || options.bytesPerCodec == 0 || options.rounds == 0) {
        Usage(argv[0]);
    }
    return options;
}

// One job: a codec with its own log (recording off, as for a long job) and a session
// open on its own file, 48 kHz 16-bit stereo.
class Job {
public:
    Job(Testing::PluginHost& host, std::string outputPath, std::uint32_t bufferSize)
        : path(std::move(outputPath)),
          buffer(static_cast<std::uint8_t*>(
              std::aligned_alloc(4096, (bufferSize + 4095) / 4096 * 4096))),
          size(bufferSize) {
        if (!buffer) throw std::bad_alloc();
        for (std::uint32_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(i * 131 + 7);
        codec = host.CreateCodec();
        if (!codec) throw std::runtime_error("CreateCodec failed");
        VPtr<IVInputProperties> input;
        codec->GetInputProperties(0, 0, input.Put());
        input->SetSamplesPerSecond(48000);
        input->SetChannelType(kChannelTypeStereo);
        input->SetBitsPerSample(16);
        log = MakeObject<Runtime::EncodeLogSink>();
        log->SetRecording(false);
        codec->SetLogSink(log.Get());
        const UTF16String widePath = Testing::U16(path.c_str());
        codec->SetOutputPath(widePath.c_str());
        if (codec->StartEncoding() != kVResultOK) throw std::runtime_error("StartEncoding failed");
    }
    ~Job() {
        std::free(buffer);
        ::unlink(path.c_str());
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Encodes `total` bytes and ends the session; false on any failure.
    bool Run(std::uint64_t total) {
        const void* buffers[1] = {buffer};
        bool ok = true;
        for (std::uint64_t done = 0; done < total; done += size) {
            const std::uint32_t count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(size, total - done));
            if (codec->EncodeSamples(0, 0, buffers, &count) != kVResultOK) ok = false;
        }
        codec->EndEncoding();
        return ok;
    }

    // The file holds the header and every byte.
    bool Check(std::uint64_t total) const {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 &&
               static_cast<std::uint64_t>(status.st_size) == total + 44;
    }

private:
    std::string path;
    std::uint8_t* buffer;
    std::uint32_t size;
    VPtr<IVCodecInfo2> codec;
    VPtr<Runtime::EncodeLogSink> log;
};

// Seconds from the moment all threads are released until the last one has finished.
double Trial(Testing::PluginHost& host, const Options& options, unsigned codecs) {
    std::vector<std::unique_ptr<Job>> jobs;
    for (unsigned i = 0; i < codecs; ++i) {
        // SetOutputPath forces the extension.
        jobs.push_back(std::make_unique<Job>(
            host, options.directory + "/parallel." + std::to_string(i) + ".wav",
            options.bufferSize));
    }
    std::latch ready(codecs + 1);
    std::latch go(1);
    std::vector<char> succeeded(codecs, 0);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < codecs; ++i) {
        threads.emplace_back([&, i] {
            ready.count_down();
            go.wait();
            succeeded[i] = jobs[i]->Run(options.bytesPerCodec) ? 1 : 0;
        });
    }
    ready.arrive_and_wait();
    const auto start = Clock::now();
    go.count_down();
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (unsigned i = 0; i < codecs; ++i) {
        if (!succeeded[i] || !jobs[i]->Check(options.bytesPerCodec)) {
            throw std::runtime_error("job " + std::to_string(i) + " of " + std::to_string(codecs) +
                                     " did not write its file whole");
        }
    }
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    try {
        Testing::PluginHost host;
        std::vector<std::vector<double>> seconds(options.codecCounts.size());
        // One untimed warm-up, so that the first count measured does not pay for
        // first-touch page faults and the zone's first reading.
        Trial(host, options, 1);
        for (unsigned round = 0; round < options.rounds; ++round) {
            for (std::size_t k = 0; k < options.codecCounts.size(); ++k) {
                seconds[k].push_back(Trial(host, options, options.codecCounts[k]));
            }
        }
        const double mib = static_cast<double>(options.bytesPerCodec) / (1 << 20);
        std::printf(
            "| codecs (threads) | MiB each | median wall s | aggregate MB/s | per codec MB/s | "
            "vs 1 codec |\n|---:|---:|---:|---:|---:|---:|\n");
        std::vector<double> aggregate(options.codecCounts.size());
        double single = 0;
        for (std::size_t k = 0; k < options.codecCounts.size(); ++k) {
            const unsigned codecs = options.codecCounts[k];
            aggregate[k] =
                codecs * static_cast<double>(options.bytesPerCodec) / Median(seconds[k]) / 1e6;
            if (codecs == 1) single = aggregate[k];
        }
        for (std::size_t k = 0; k < options.codecCounts.size(); ++k) {
            const unsigned codecs = options.codecCounts[k];
            char speedUp[32] = "";
            if (single > 0) std::snprintf(speedUp, sizeof speedUp, "%.2f ×", aggregate[k] / single);
            std::printf("| %u | %.0f | %.3f | %.0f | %.0f | %s |\n", codecs, mib,
                        Median(seconds[k]), aggregate[k], aggregate[k] / codecs, speedUp);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "parallel_encode: %s\n", error.what());
        return 1;
    }
    return 0;
}
