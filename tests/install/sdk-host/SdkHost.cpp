// A host built outside the source tree against the installed SDK alone: it loads the
// installed module from the plug-in directory, hands the codec's settings back
// through a vault of its own (property library), encodes a known pattern into a
// file and reads that file back with libsndfile.
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/IVCodecInfo.h"
#include "corvel/IVCodecIterator.h"
#include "corvel/IVInputProperties.h"
#include "corvel/IVServices.h"
#include "corvel/ObjectModel.h"
#include "orxfoundation/StringUtils.h"
#include "orxproperties/Properties.h"

namespace {

using namespace Corvel;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrames = 4800;

// The string service in its simplest form: every key's own default text (the part
// after "=" in "$$$/path=Default text").
class DefaultTexts : public IVStringService {
public:
    VResult Reserved1() override { return kVResultNotSupported; }
    VResult LoadString(const char* key, UTF16Char* buffer, std::uint32_t* length) override {
        if (!key || !length) return kVResultNullPointer;
        const UTF16String text = GetString(key);
        const std::uint32_t capacity = *length;
        *length = static_cast<std::uint32_t>(text.size());
        if (buffer) StringUtils::VWCopy(buffer, text.c_str(), std::min(capacity, *length));
        return kVResultOK;
    }
    UTF16String GetString(const char* key) override {
        const char* text = std::strchr(key, '=');
        return StringUtils::VAsciiToUTF16(text ? text + 1 : key);
    }
    std::uint32_t AddServiceRef() override { return ++references; }
    std::uint32_t DropServiceRef() override { return --references; }

private:
    std::atomic<std::uint32_t> references{1};
};

// The smallest services manager a codec works with: the string service and nothing else.
class HostServices : public VObject<HostServices, IVServicesManager> {
public:
    static constexpr InterfaceEntry<HostServices> kInterfaceTable[] = {
        Expose<HostServices, IVServicesManager>(),
        Expose<HostServices, IVUnknown>(),
    };
    HostServices() { TakeFirstReference(); }
    VResult AcquireService(const char* name, std::uint32_t version, void** out) override {
        if (!name || !out) return kVResultNullPointer;
        if (version != 0 || std::strcmp(name, kStringServiceName) != 0) return kVResultServiceNotFound;
        texts.AddServiceRef();
        *out = &texts;
        return kVResultOK;
    }
    VResult ReleaseService(const char* name, std::uint32_t version, void** inout) override {
        if (!name || !inout) return kVResultNullPointer;
        if (version != 0 || std::strcmp(name, kStringServiceName) != 0) return kVResultServiceNotFound;
        texts.DropServiceRef();
        *inout = nullptr;
        return kVResultOK;
    }

private:
    DefaultTexts texts;
};

bool Check(VResult result, const char* step) {
    if (result == kVResultOK) return true;
    std::fprintf(stderr, "sdk-host: %s failed (0x%08X)\n", step, static_cast<unsigned>(result));
    return false;
}

std::vector<std::int16_t> Pattern() {
    std::vector<std::int16_t> samples(kFrames * kChannels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
    }
    return samples;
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

bool Encode(IVCodecInfo2& codec, const std::string& output, const std::vector<std::int16_t>& samples) {
    VPtr<IVInputProperties> input;
    if (!Check(codec.GetInputProperties(0, 0, input.Put()), "GetInputProperties")) return false;
    input->SetSamplesPerSecond(kRate);
    input->SetChannelType(kChannelTypeStereo);
    input->SetBitsPerSample(16);
    UTF16String path;
    if (!Check(StringUtils::UTF8ToUTF16(output, &path), "UTF8ToUTF16")) return false;
    if (!Check(codec.SetOutputPath(path.c_str()), "SetOutputPath")) return false;
    if (!Check(codec.StartEncoding(), "StartEncoding")) return false;
    const void* buffers[] = {samples.data()};
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
    if (!Check(codec.EncodeSamples(0, 0, buffers, &bytes), "EncodeSamples")) return false;
    return Check(codec.EndEncoding(), "EndEncoding");
}

bool ReadsBackEqual(const std::string& file, const std::vector<std::int16_t>& samples) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) {
        std::fprintf(stderr, "sdk-host: libsndfile cannot read %s: %s\n", file.c_str(), sf_strerror(nullptr));
        return false;
    }
    std::vector<std::int16_t> read(samples.size() + kChannels);
    const sf_count_t frames = sf_readf_short(sound, read.data(), kFrames + 1);
    sf_close(sound);
    read.resize(static_cast<std::size_t>(frames) * kChannels);
    const bool same = info.samplerate == kRate && info.channels == kChannels &&
                      info.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16) && read == samples;
    if (!same) std::fprintf(stderr, "sdk-host: %s does not hold the encoded samples\n", file.c_str());
    return same;
}

}  // namespace

// sdk-host PLUGIN_DIR OUTPUT.wav
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sdk-host PLUGIN_DIR OUTPUT.wav\n");
        return 2;
    }
    const std::string modulePath = std::string(argv[1]) + "/PCMAudio.so";
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "sdk-host: %s\n", dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<VGetCodecIteratorFunction>(dlsym(module, kEntryPointName));
    if (!entry) {
        std::fprintf(stderr, "sdk-host: %s has no %s\n", modulePath.c_str(), kEntryPointName);
        return 1;
    }
    const std::vector<std::int16_t> samples = Pattern();
    bool encoded = false;
    {
        auto services = MakeObject<HostServices>();
        VPtr<IVCodecIterator> iterator;
        VPtr<IVCodecInfo> codec;
        VPtr<IVCodecInfo2> codec2;
        encoded = Check(entry(iterator.Put(), services.Get(), nullptr), kEntryPointName) &&
                  Check(iterator->CreateCodec(0, codec.Put()), "CreateCodec") &&
                  Check(codec->QueryInterface(IVCodecInfo2::iid, codec2.PutVoid()), "QueryInterface") &&
                  ApplyCopiedSettings(*codec2, services.Get()) && Encode(*codec2, argv[2], samples);
    }
    return encoded && ReadsBackEqual(argv[2], samples) ? 0 : 1;
}
