// The smallest complete host of the PCM Audio codec: it loads the module with dlopen,
// enters it with the reference host's services, and encodes one second of a 440 Hz
// stereo tone (48 kHz, 16-bit) into OUTPUT.wav, then prints the encode log.
//
//   host_example MODULE OUTPUT
//
// README.md shows the lines between "begin of the host flow" and "end of the host
// flow"; its tests check that the two agree.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvel/IVCodecInfo.h"
#include "corvel/IVCodecIterator.h"
#include "corvel/IVInputProperties.h"
#include "corvel/ObjectModel.h"
#include "runtime/ReferenceHost.h"

using namespace Corvel;

namespace {

constexpr double kPi = 3.14159265358979323846;

// One second of interleaved 16-bit stereo samples.
std::vector<std::int16_t> Tone(int rate, double frequency) {
    std::vector<std::int16_t> samples;
    for (int frame = 0; frame < rate; ++frame) {
        const auto value = static_cast<std::int16_t>(
            std::lround(8000 * std::sin(2 * kPi * frequency * frame / rate)));
        samples.insert(samples.end(), {value, value});
    }
    return samples;
}

// Every host call answers with a result code, 0 for success.
void Require(VResult result, const char* call) {
    if (result != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "%s failed (0x%08X)", call, static_cast<unsigned>(result));
        throw std::runtime_error(text);
    }
}

void Encode(void* module, Runtime::ReferenceHost& host, const std::string& output) {
    const std::vector<std::int16_t> samples = Tone(48000, 440.0);
    const void* buffers[] = {samples.data()};
    const auto byteCount = static_cast<std::uint32_t>(samples.size() * sizeof samples[0]);

    // The flow's comments stand in one column, as README.md shows them.
    // clang-format off
    // begin of the host flow
    auto entry = reinterpret_cast<VGetCodecIteratorFunction>(dlsym(module, kEntryPointName));
    VPtr<IVCodecIterator> iterator;                     // VPtr releases its reference
    Require(entry(iterator.Put(), host.servicesManager.Get(), host.hostContext.Get()),
            "VGetCodecIterator");                       // the module's one entry point
    VPtr<IVCodecInfo> codec;
    Require(iterator->CreateCodec(0, codec.Put()), "CreateCodec");  // fully initialised
    VPtr<IVCodecInfo2> codec2;                          // the log sink is set on IVCodecInfo2
    Require(codec->QueryInterface(IVCodecInfo2::iid, codec2.PutVoid()), "QueryInterface");
    Require(codec2->SetLogSink(host.logSink.Get()), "SetLogSink");  // encode log, localised
    VPtr<IVInputProperties> input;                      // describe the incoming audio
    Require(codec->GetInputProperties(0, 0, input.Put()), "GetInputProperties");
    Require(input->SetSamplesPerSecond(48000), "SetSamplesPerSecond");
    Require(input->SetChannelType(kChannelTypeStereo), "SetChannelType");
    Require(input->SetBitsPerSample(16), "SetBitsPerSample");
    Require(codec->SetOutputPath(Runtime::ToUTF16(output).c_str()),
            "SetOutputPath");                           // stored as OUTPUT.wav
    Require(codec->StartEncoding(), "StartEncoding");   // checks the format, reserves 44 bytes
    Require(codec->EncodeSamples(0, 0, buffers, &byteCount),
            "EncodeSamples");                           // once per buffer, bytes unchanged
    Require(codec->EndEncoding(), "EndEncoding");       // writes the header, closes the file
    // end of the host flow
    // clang-format on
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: host_example MODULE OUTPUT\n");
        return 2;
    }
    // RTLD_NODELETE: the module keeps the host's memory service for the life of the
    // process, so it stays mapped after dlclose and that reference stays reachable.
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        std::fprintf(stderr, "host_example: %s\n", dlerror());
        return 1;
    }
    int status = 0;
    {
        // The host outlives every object of the module's and is gone before dlclose.
        Runtime::ReferenceHost host;
        try {
            Encode(module, host, argv[2]);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "host_example: %s\n", error.what());
            status = 1;
        }
        for (const auto& line : host.logSink->Lines()) {
            std::printf("%s\n", Runtime::EncodeLogSink::Format(line).c_str());
        }
        host.errorService->Print(stderr);
    }
    dlclose(module);
    return status;
}
