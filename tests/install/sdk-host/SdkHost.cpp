// A host built outside the source tree against the installed SDK alone: it loads the
// installed module from the plug-in directory with the runtime library's services,
// finds out which of them a codec cannot do without, hands the codec's settings back
// through a vault of its own (property library), encodes a known pattern with the
// German texts of the installed catalogues and reads the file back with libsndfile.
#include <dlfcn.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "corvel/IVCodecInfo.h"
#include "corvel/IVCodecIterator.h"
#include "corvel/IVInputProperties.h"
#include "corvel/ObjectModel.h"
#include "corvel/Version.h"
#include "orxproperties/Properties.h"
#include "runtime/ReferenceHost.h"

static_assert(PCMAUDIO_VERSION_AT_LEAST(1, 0), "a 1.x SDK");

namespace {

using namespace Corvel;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrames = 4800;

bool Check(VResult result, VResult expected, const char* step) {
    if (result == expected) return true;
    std::fprintf(stderr, "sdk-host: %s gave 0x%08X, not 0x%08X\n", step,
                 static_cast<unsigned>(result), static_cast<unsigned>(expected));
    return false;
}
bool Check(VResult result, const char* step) { return Check(result, kVResultOK, step); }

std::vector<std::int16_t> Pattern() {
    std::vector<std::int16_t> samples(kFrames * kChannels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
    }
    return samples;
}

// What CreateCodec answers for a host with the given services.
VResult CreateCodecWith(VGetCodecIteratorFunction entry, IVServicesManager* services,
                        IVHostContext* context, VPtr<IVCodecInfo2>* codec2) {
    VPtr<IVCodecIterator> iterator;
    VPtr<IVCodecInfo> codec;
    const VResult entered = entry(iterator.Put(), services, context);
    if (entered != kVResultOK) return entered;
    const VResult created = iterator->CreateCodec(0, codec.Put());
    if (created != kVResultOK) return created;
    return codec->QueryInterface(IVCodecInfo2::iid, codec2->PutVoid());
}

// The services a codec needs: a services manager (else 0x40040003) with the string
// service (else 0xC0090001). Memory and error services, the host context and the log
// sink are optional.
bool NeedsOnlyTheStringService(VGetCodecIteratorFunction entry) {
    VPtr<IVCodecInfo2> codec;
    Runtime::ReferenceHost withoutStrings(Runtime::ReferenceHostOptions{.stringService = false});
    Runtime::ReferenceHost stringsAlone(
        Runtime::ReferenceHostOptions{.memoryService = false, .errorService = false});
    return Check(CreateCodecWith(entry, nullptr, nullptr, &codec), kVResultNoServicesManager,
                 "CreateCodec without a services manager") &&
           Check(CreateCodecWith(entry, withoutStrings.servicesManager.Get(), nullptr, &codec),
                 kVResultSettingsUnavailable, "CreateCodec without the string service") &&
           Check(CreateCodecWith(entry, stringsAlone.servicesManager.Get(), nullptr, &codec),
                 "CreateCodec with the string service alone");
}

// A vault of the host's own with a copy of each of the codec's settings, applied back.
bool ApplyCopiedSettings(IVCodecInfo2& codec, IVServicesManager* services) {
    VPtr<CVPropertyVault> codecVault;
    if (!Check(codec.GetPropertyVault(codecVault.Put()), "GetPropertyVault")) return false;
    auto copy = MakeObject<CVPropertyVault>(services);
    std::uint32_t count = 0;
    codecVault->GetPropertyCount(&count);
    for (std::uint32_t i = 0; i < count; ++i) {
        VPtr<CVProperty> property, clone;
        if (!Check(codecVault->GetPropertyAt(i, property.Put()), "GetPropertyAt")) return false;
        if (!Check(property->Clone(clone.Put()), "Clone")) return false;
        if (!Check(copy->AddProperty(clone.Get()), "AddProperty")) return false;
    }
    return Check(codec.ApplySettings(copy.Get()), "ApplySettings");
}

bool Encode(IVCodecInfo2& codec, Runtime::ReferenceHost& host, const std::string& output,
            const std::vector<std::int16_t>& samples) {
    VPtr<IVInputProperties> input;
    if (!Check(codec.SetLogSink(host.logSink.Get()), "SetLogSink")) return false;
    if (!Check(codec.GetInputProperties(0, 0, input.Put()), "GetInputProperties")) return false;
    input->SetSamplesPerSecond(kRate);
    input->SetChannelType(kChannelTypeStereo);
    input->SetBitsPerSample(16);
    if (!Check(codec.SetOutputPath(Runtime::ToUTF16(output).c_str()), "SetOutputPath"))
        return false;
    if (!Check(codec.StartEncoding(), "StartEncoding")) return false;
    const void* buffers[] = {samples.data()};
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
    if (!Check(codec.EncodeSamples(0, 0, buffers, &bytes), "EncodeSamples")) return false;
    return Check(codec.EndEncoding(), "EndEncoding");
}

// The German catalogue answered the log: its first line is "Audioformat: PCM".
bool LoggedInGerman(const Runtime::EncodeLogSink& sink) {
    const auto lines = sink.Lines();
    if (!lines.empty() && Runtime::EncodeLogSink::Format(lines.front()) == "Audioformat: PCM") {
        return true;
    }
    std::fprintf(stderr, "sdk-host: the encode log is not German: %s\n",
                 lines.empty() ? "(empty)" : Runtime::EncodeLogSink::Format(lines.front()).c_str());
    return false;
}

bool ReadsBackEqual(const std::string& file, const std::vector<std::int16_t>& samples) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) {
        std::fprintf(stderr, "sdk-host: libsndfile cannot read %s: %s\n", file.c_str(),
                     sf_strerror(nullptr));
        return false;
    }
    std::vector<std::int16_t> read(samples.size() + kChannels);
    const sf_count_t frames = sf_readf_short(sound, read.data(), kFrames + 1);
    sf_close(sound);
    read.resize(static_cast<std::size_t>(frames) * kChannels);
    const bool same = info.samplerate == kRate && info.channels == kChannels &&
                      info.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16) && read == samples;
    if (!same)
        std::fprintf(stderr, "sdk-host: %s does not hold the encoded samples\n", file.c_str());
    return same;
}

}  // namespace

// sdk-host PLUGIN_DIR CATALOGUE_DIR OUTPUT.wav
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: sdk-host PLUGIN_DIR CATALOGUE_DIR OUTPUT.wav\n");
        return 2;
    }
    const std::string modulePath = std::string(argv[1]) + "/PCMAudio.so";
    // Never closed: the module keeps the memory service it was given for the process.
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        std::fprintf(stderr, "sdk-host: %s\n", dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<VGetCodecIteratorFunction>(dlsym(module, kEntryPointName));
    if (!entry) {
        std::fprintf(stderr, "sdk-host: %s has no %s\n", modulePath.c_str(), kEntryPointName);
        return 1;
    }
    if (!NeedsOnlyTheStringService(entry)) return 1;

    const std::vector<std::int16_t> samples = Pattern();
    Runtime::ReferenceHost host;
    std::string detail;
    if (Runtime::LoadLanguageCatalogue(*host.stringService, argv[2], "de_DE.UTF-8", &detail) !=
        Runtime::CatalogueLoad::Loaded) {
        std::fprintf(stderr, "sdk-host: no German catalogue in %s %s\n", argv[2], detail.c_str());
        return 1;
    }
    bool encoded = false;
    {
        VPtr<IVCodecInfo2> codec;
        encoded = Check(CreateCodecWith(entry, host.servicesManager.Get(), host.hostContext.Get(),
                                        &codec),
                        "CreateCodec") &&
                  ApplyCopiedSettings(*codec, host.servicesManager.Get()) &&
                  Encode(*codec, host, argv[3], samples);
    }
    return encoded && LoggedInGerman(*host.logSink) && ReadsBackEqual(argv[3], samples) ? 0 : 1;
}
